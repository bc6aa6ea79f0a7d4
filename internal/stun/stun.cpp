#include "internal/stun/stun.h"

#include <array>
#include <charconv>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "internal/net/asio_stream.h"
#include "internal/net/udp.h"
#include "internal/sys/file.h"
#include "internal/sys/log.h"

namespace hv::stun {

asio::awaitable<Result<std::string>> QueryPacket(udp::socket& socket, const udp::endpoint& server,
                                                 Duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto serverText = net::EndpointText(server);
  auto [sec, sent] = co_await socket.async_send_to(
      asio::buffer(kQuery), net::ForSocket(socket, server), asio::as_tuple(asio::use_awaitable));
  if (sec) co_return sec;
  std::array<char, 512> buf;
  for (;;) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= Duration::zero()) co_return make_error_code(asio::error::timed_out);
    udp::endpoint from;
    auto n = co_await net::ReceiveWithin(socket, asio::buffer(buf), from, left);
    if (!n) co_return n.error();
    if (net::EndpointText(from) != serverText) continue;
    auto text = sys::TrimSpace(std::string_view(buf.data(), *n));
    if (!text.starts_with(kAnswerPrefix)) continue;
    co_return std::string(text.substr(kAnswerPrefix.size()));
  }
}

asio::awaitable<Result<NATResult>> NATCandidates(udp::socket& socket, const udp::endpoint& server1,
                                                 const udp::endpoint& server2, Duration timeout) {
  auto a1 = co_await QueryPacket(socket, server1, timeout);
  if (!a1) co_return a1.error();
  auto a2 = co_await QueryPacket(socket, server2, timeout);
  if (!a2) co_return NATResult{{*a1}, false};
  std::string h1, h2;
  int p1 = 0, p2 = 0;
  if (splitHostPort(*a1, &h1, &p1) && splitHostPort(*a2, &h2, &p2) && p1 != p2) {
    sys::Log("p2p: symmetric NAT (p1={} p2={} stride={})", p1, p2, p2 - p1);
    NATResult r{{*a2}, true};
    for (auto& c : predictPorts(h2, p1, p2)) r.candidates.push_back(std::move(c));
    co_return r;
  }
  co_return NATResult{{*a1}, false};
}

std::vector<std::string> predictPorts(std::string_view ip, int p1, int p2) {
  constexpr std::size_t kMax = 8;
  std::vector<std::string> out;
  if (p1 == p2) return out;
  const int d = p2 - p1;
  const int s = d < 0 ? -1 : 1;
  std::vector<int> used{p2};
  auto offer = [&](long long port) {
    if (out.size() >= kMax || port < 1 || port > 65535) return;
    if (std::find(used.begin(), used.end(), port) != used.end()) return;
    used.push_back(static_cast<int>(port));
    out.push_back(JoinHostPort(ip, static_cast<int>(port)));
  };
  offer(static_cast<long long>(p2) + d);
  offer(static_cast<long long>(p2) + d + s);
  offer(static_cast<long long>(p2) + d - s);
  for (int k = 2; k <= 8 && out.size() < kMax; ++k) offer(p2 + static_cast<long long>(k) * d);
  return out;
}

bool splitHostPort(std::string_view text, std::string* host, int* port) {
  std::string h, p;
  if (!net::SplitHostPort(text, &h, &p) || p.empty()) return false;
  int v = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
  if (ec != std::errc() || end != p.data() + p.size()) return false;
  *host = std::move(h);
  *port = v;
  return true;
}

std::string JoinHostPort(std::string_view host, int port) {
  if (host.find(':') != std::string_view::npos) {
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

}  // namespace hv::stun
