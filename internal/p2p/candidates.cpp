#include "internal/p2p/candidates.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

#include "internal/co/coro.h"
#include "internal/net/asio_stream.h"
#include "internal/net/udp.h"
#include "internal/sys/file.h"

namespace hv::p2p {

namespace {

using asio::ip::address;
using asio::ip::address_v4;
using asio::ip::address_v6;

bool virtualName(std::string_view raw) {
  const std::string name = sys::LowerASCII(raw);
  return std::any_of(kVirtualIfaceMarkers.begin(), kVirtualIfaceMarkers.end(),
                     [&](std::string_view m) { return name.find(m) != std::string::npos; }) ||
         std::any_of(kLinuxVirtualIfacePrefixes.begin(), kLinuxVirtualIfacePrefixes.end(),
                     [&](std::string_view p) { return name.starts_with(p); });
}

bool linkLocalUnicast(const address& a) {
  if (a.is_v4()) return (a.to_v4().to_uint() >> 16) == 0xa9fe;  // 169.254.0.0/16
  return a.to_v6().is_link_local();
}

bool inCarrierGradeNAT(const address_v4& a) {
  auto b = a.to_bytes();
  return b[0] == 100 && b[1] >= 64 && b[1] <= 127;
}

bool uniqueLocal(const address_v6& a) {
  return (a.to_bytes()[0] & 0xfe) == 0xfc;
}

bool globalUnicast(const address_v6& a) {
  return !a.is_unspecified() && !a.is_loopback() && !a.is_multicast() && !a.is_link_local();
}

std::optional<address> fromSockaddr(const sockaddr* sa) {
  if (!sa) return std::nullopt;
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    return address_v4(ntohl(in->sin_addr.s_addr));
  }
  if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    address_v6::bytes_type b;
    std::copy(std::begin(in6->sin6_addr.s6_addr), std::end(in6->sin6_addr.s6_addr), b.begin());
    return address_v6(b, in6->sin6_scope_id);
  }
  return std::nullopt;
}

}  // namespace

std::vector<Interface> ListInterfaces() {
  std::vector<Interface> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (auto* ifa = list; ifa; ifa = ifa->ifa_next) {
    auto it = std::find_if(out.begin(), out.end(),
                           [&](const Interface& i) { return i.name == ifa->ifa_name; });
    if (it == out.end()) {
      out.push_back({ifa->ifa_name,
                     (ifa->ifa_flags & IFF_UP) != 0,
                     (ifa->ifa_flags & IFF_LOOPBACK) != 0,
                     {}});
      it = out.end() - 1;
    }
    if (auto a = fromSockaddr(ifa->ifa_addr)) it->addresses.push_back(*a);
  }
  freeifaddrs(list);
  return out;
}

std::vector<std::string> LocalCandidates(int port) {
  return LocalCandidatesFrom(port, ListInterfaces());
}

std::vector<std::string> LocalCandidatesFrom(int port, const std::vector<Interface>& ifaces) {
  std::vector<std::string> out;
  const auto portText = ":" + std::to_string(port);
  for (const auto& iface : ifaces) {
    if (!iface.up || iface.loopback || virtualName(iface.name)) continue;
    for (const auto& raw : iface.addresses) {
      auto a = net::Unmap(raw);
      if (a.is_loopback() || linkLocalUnicast(a)) continue;
      if (a.is_v4()) {
        if (!inCarrierGradeNAT(a.to_v4())) out.push_back(a.to_string() + portText);
      } else if (globalUnicast(a.to_v6()) && !uniqueLocal(a.to_v6())) {
        out.push_back("[" + a.to_string() + "]" + portText);
      }
    }
  }
  return out;
}

bool IsCandidateText(std::string_view text) {
  std::string host, port;
  if (!net::SplitHostPort(text, &host, &port)) return false;
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  if (std::stoi(port) > 65535) return false;
  boost::system::error_code ec;
  const auto addr = asio::ip::make_address(host, ec);
  if (ec || host.find('%') != std::string::npos) return false;
  // A v6 address is written in brackets, a v4 one without.
  return addr.is_v6() == text.starts_with('[');
}

asio::awaitable<std::vector<udp::endpoint>> ResolveUDPAddrs(std::vector<std::string> candidates) {
  std::vector<udp::endpoint> out;
  udp::resolver resolver(co_await asio::this_coro::executor);
  for (const auto& c : candidates) {
    std::string host, port;
    if (!net::SplitHostPort(c, &host, &port)) continue;
    auto [ec, results] = co_await resolver.async_resolve(host, port, co::kAwait);
    if (ec || results.empty()) continue;
    auto pick = results.begin()->endpoint();
    for (const auto& r : results) {
      if (net::Unmap(r.endpoint().address()).is_v4()) {
        pick = r.endpoint();
        break;
      }
    }
    out.push_back(net::Unmap(pick));
  }
  co_return out;
}

bool isPrivateAddr(const std::optional<udp::endpoint>& ep) {
  if (!ep) return false;
  auto a = net::Unmap(ep->address());
  if (a.is_loopback() || linkLocalUnicast(a)) return true;
  if (a.is_v4()) {
    auto u = a.to_v4().to_uint();
    return (u >> 8) == 0xe00000     // 224.0.0.0/24, link-local multicast
           || (u >> 24) == 10       // 10.0.0.0/8
           || (u >> 20) == 0xac1    // 172.16.0.0/12
           || (u >> 16) == 0xc0a8;  // 192.168.0.0/16
  }
  auto b = a.to_v6().to_bytes();
  return (b[0] == 0xff && (b[1] & 0x0f) == 0x02)  // link-local multicast
         || (b[0] & 0xfe) == 0xfc;                // fc00::/7
}

bool ipOnInterfaces(std::string_view ip, const std::vector<Interface>& ifaces) {
  boost::system::error_code ec;
  auto a = asio::ip::make_address(ip, ec);
  if (ec) return false;
  a = net::Unmap(a);
  for (const auto& iface : ifaces) {
    for (const auto& raw : iface.addresses) {
      auto b = net::Unmap(raw);
      if (b.is_v6() && a.is_v6()) {
        if (b.to_v6().to_bytes() == a.to_v6().to_bytes()) return true;
      } else if (b == a) {
        return true;
      }
    }
  }
  return false;
}

bool ipOnLocalInterface(std::string_view ip) {
  return ipOnInterfaces(ip, ListInterfaces());
}

}  // namespace hv::p2p
