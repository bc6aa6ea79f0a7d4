#include "internal/p2p/endpoint.h"

#include "internal/net/udp.h"
#include "internal/stun/stun.h"
#include "internal/sys/log.h"

namespace hv::p2p {

asio::awaitable<net::Result<P2PEndpoint>> openP2PEndpoint(ReflexiveServers servers,
                                                          Duration queryTimeout) {
  auto socket = net::OpenUDP(co_await asio::this_coro::executor, 0);
  if (!socket) co_return socket.error();
  P2PEndpoint ep{std::move(*socket), {}};
  ep.candidates = LocalCandidates(ep.socket.local_endpoint().port());
  std::vector<std::string> firstText{servers.first}, secondText{servers.second};
  auto first = co_await ResolveUDPAddrs(std::move(firstText));
  if (first.empty()) co_return ep;
  auto second = co_await ResolveUDPAddrs(std::move(secondText));
  if (second.empty()) {
    auto answer = co_await stun::QueryPacket(ep.socket, first.front(), queryTimeout);
    if (answer) {
      ep.candidates.push_back(*answer);
    } else {
      sys::Log("p2p: stun query: {}", answer.error().message());
    }
    co_return ep;
  }
  auto nat = co_await stun::NATCandidates(ep.socket, first.front(), second.front(), queryTimeout);
  if (!nat) {
    sys::Log("p2p: stun query: {}", nat.error().message());
    co_return ep;
  }
  if (nat->symmetric) {
    sys::Log("p2p: symmetric NAT, advertising {} reflexive/predicted candidates",
             nat->candidates.size());
  }
  for (auto& c : nat->candidates) ep.candidates.push_back(std::move(c));
  co_return ep;
}

}  // namespace hv::p2p
