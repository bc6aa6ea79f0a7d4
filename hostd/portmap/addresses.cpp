#include "hostd/portmap/addresses.h"

#include <array>
#include <cstdint>
#include <optional>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include "internal/net/udp.h"

namespace hv::portmap {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// An address as Go's net.ParseIP reads it: no zone, IPv4-mapped IPv6 taken as IPv4.
std::optional<asio::ip::address> parseIP(std::string_view text) {
  if (text.find('%') != std::string_view::npos) return std::nullopt;
  error_code ec;
  auto addr = asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return net::Unmap(addr);
}

bool inPrefix(const asio::ip::address_v4& a, std::uint32_t net, int bits) {
  auto mask = bits == 0 ? 0u : ~0u << (32 - bits);
  return (a.to_uint() & mask) == net;
}

}  // namespace

std::string lanIP(asio::any_io_executor ex, const std::string& probe) {
  auto target = parseIP(probe);
  if (!target) return {};
  asio::ip::udp::socket s(ex);
  error_code ec;
  s.open(target->is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), ec);
  if (!ec) s.connect({*target, 80}, ec);
  if (ec) return {};
  auto local = s.local_endpoint(ec);
  if (ec) return {};
  return net::Unmap(local.address()).to_string();
}

std::vector<std::string> gatewayGuesses(std::string_view lan) {
  auto addr = parseIP(lan);
  if (!addr || !addr->is_v4()) return {};
  auto bytes = addr->to_v4().to_bytes();
  std::vector<std::string> out;
  for (unsigned char last : {1, 254}) {
    auto guess = bytes;
    guess[3] = last;
    if (guess != bytes) out.push_back(asio::ip::address_v4(guess).to_string());
  }
  return out;
}

bool isPublicIP(std::string_view text) {
  auto addr = parseIP(text);
  if (!addr || addr->is_loopback() || addr->is_unspecified()) return false;
  if (addr->is_v4()) {
    auto a = addr->to_v4();
    return !(inPrefix(a, 0x0A000000, 8) || inPrefix(a, 0xAC100000, 12) ||
             inPrefix(a, 0xC0A80000, 16) || inPrefix(a, 0xA9FE0000, 16) ||
             inPrefix(a, 0x64400000, 10));
  }
  auto a = addr->to_v6();
  return !(a.is_link_local() || (a.to_bytes()[0] & 0xFE) == 0xFC);
}

}  // namespace hv::portmap
