#include "hostd/portmap/pcp.h"

#include <sodium.h>

#include <algorithm>

#include <boost/asio/ip/udp.hpp>

#include "internal/co/coro.h"
#include "internal/net/udp.h"

namespace hv::portmap {

namespace {

constexpr std::uint8_t kVersion = 2;
constexpr std::uint8_t kOpMap = 1;
constexpr std::uint8_t kOpMapAnswer = 0x80 | kOpMap;
constexpr std::uint8_t kProtoUDP = 17;
// Answers are read into a buffer of the largest PCP message.
constexpr std::size_t kMaxAnswer = 1100;

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = v >> 8;
  p[1] = v & 0xFF;
}

void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, v >> 16);
  put16(p + 2, v & 0xFFFF);
}

std::optional<asio::ip::address> parseAddress(const std::string& text) {
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(text, ec);
  if (ec) return std::nullopt;
  return addr;
}

asio::awaitable<bool> granted(asio::awaitable<std::optional<std::string>> exchange) {
  co_return (co_await std::move(exchange)).has_value();
}

asio::awaitable<void> ignored(asio::awaitable<std::optional<std::string>> exchange) {
  co_await std::move(exchange);
}

}  // namespace

std::array<std::uint8_t, kPCPSize> pcpRequest(const asio::ip::address& lan, std::uint16_t port,
                                              std::uint32_t lifetime, const PCPNonce& nonce) {
  std::array<std::uint8_t, kPCPSize> r{};
  r[0] = kVersion;
  r[1] = kOpMap;
  put32(&r[4], lifetime);
  auto client =
      lan.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, lan.to_v4()) : lan.to_v6();
  auto bytes = client.to_bytes();
  std::copy(bytes.begin(), bytes.end(), &r[8]);
  std::copy(nonce.begin(), nonce.end(), &r[24]);
  r[36] = kProtoUDP;
  put16(&r[40], port);
  put16(&r[42], port);
  return r;
}

std::optional<std::string> parsePCPAnswer(std::span<const std::uint8_t> answer, std::uint16_t port,
                                          std::uint32_t lifetime) {
  if (answer.size() < kPCPSize || answer[0] != kVersion || answer[1] != kOpMapAnswer ||
      answer[3] != 0) {
    return std::nullopt;
  }
  const std::uint16_t assigned = answer[42] << 8 | answer[43];
  if (lifetime > 0 && assigned != port) return std::nullopt;
  asio::ip::address_v6::bytes_type bytes;
  std::copy(&answer[44], &answer[60], bytes.begin());
  return net::Unmap(asio::ip::address_v6(bytes)).to_string();
}

asio::awaitable<std::optional<std::string>> pcpMap(asio::ip::address gateway, asio::ip::address lan,
                                                   std::uint16_t port, std::uint32_t lifetime,
                                                   PCPNonce nonce, Duration limit) {
  auto exchange = [&]() -> asio::awaitable<std::optional<std::string>> {
    asio::ip::udp::socket s(co_await asio::this_coro::executor);
    const asio::ip::udp::endpoint to(gateway, kGatewayPort);
    boost::system::error_code ec;
    s.open(to.protocol(), ec);
    if (!ec) s.connect(to, ec);
    if (ec) co_return std::nullopt;
    const auto request = pcpRequest(lan, port, lifetime, nonce);
    auto [sendErr, sent] = co_await s.async_send(asio::buffer(request), co::kAwait);
    if (sendErr) co_return std::nullopt;
    std::array<std::uint8_t, kMaxAnswer> buf;
    auto [readErr, n] = co_await s.async_receive(asio::buffer(buf), co::kAwait);
    if (readErr) co_return std::nullopt;
    co_return parsePCPAnswer(std::span(buf.data(), n), port, lifetime);
  };
  auto answer = co_await co::WithTimeout(exchange(), limit);
  co_return answer ? std::move(*answer) : std::nullopt;
}

asio::awaitable<std::optional<PortMap>> tryPCP(std::string gateway, std::string lan,
                                               std::uint16_t port, Duration limit) {
  auto gw = parseAddress(gateway);
  auto client = parseAddress(lan);
  if (!gw || !client) co_return std::nullopt;
  PCPNonce nonce;
  randombytes_buf(nonce.data(), nonce.size());
  const auto lease = static_cast<std::uint32_t>(kLease.count());
  auto wan = co_await pcpMap(*gw, *client, port, lease, nonce, limit);
  if (!wan) co_return std::nullopt;
  PortMap m{"PCP", *wan};
  m.renew = [=] { return granted(pcpMap(*gw, *client, port, lease, nonce, limit)); };
  m.remove = [=] { return ignored(pcpMap(*gw, *client, port, 0, nonce, limit)); };
  co_return m;
}

}  // namespace hv::portmap
