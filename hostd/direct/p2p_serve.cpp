#include "hostd/direct/p2p_serve.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "internal/co/coro.h"
#include "internal/net/udp.h"
#include "internal/p2p/punch.h"
#include "internal/p2p/quic_link.h"
#include "internal/quic/port.h"
#include "internal/sys/log.h"

namespace hv::hostd {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// The time left until `deadline`, never negative.
Clock::duration left(Clock::time_point deadline) {
  return std::max(deadline - Clock::now(), Clock::duration::zero());
}

asio::awaitable<void> serveOne(asio::ip::udp::socket socket, std::vector<std::string> clientCands,
                               P2PServeConfig config) {
  const auto deadline = Clock::now() + config.setup;
  auto peers = co_await p2p::ResolvePunchTargets(std::move(clientCands));
  auto peer = co_await p2p::Punch(socket, std::move(peers), std::min(config.punch, left(deadline)));
  if (!peer) {
    sys::Log("p2p: punch failed: {} (client will use relay)", peer.error().message());
    co_return;
  }
  const std::string peerText = net::EndpointText(*peer);
  sys::Log("p2p: punched <- {}, awaiting QUIC", peerText);
  auto port = std::make_shared<quic::UdpPort>(std::move(socket));
  struct ClosePort {
    quic::UdpPort& port;
    ~ClosePort() { port.Close(); }
  } closePort{*port};
  quic::Config quicConfig = p2p::QuicConfig();
  auto conn = co_await co::WithTimeout(p2p::ListenQUIC(port, quicConfig), left(deadline));
  if (!conn || !*conn) {
    sys::Log("p2p: quic listen: {}", conn ? conn->error().message() : "timed out");
    co_return;
  }
  std::shared_ptr<quic::Connection> c = std::move(**conn);
  auto stream = co_await co::WithTimeout(c->AcceptStream(), left(deadline));
  if (!stream || !*stream) {
    sys::Log("p2p: accept stream: {}", stream ? stream->error().message() : "timed out");
    c->CloseWithError(0, "");
    co_return;
  }
  std::unique_ptr<quic::Stream> s = std::move(**stream);
  co_await config.bridge(*s, "p2p/" + peerText, "", {});
  s->Close();
  // What the bridge sent last still reaches the client: the connection stays until the client
  // ends it, at most for the set-up time again. Streams it opens meanwhile are not served.
  auto refuseMore = [&]() -> asio::awaitable<void> {
    bool open = true;
    while (open) {
      auto next = co_await c->AcceptStream();
      open = next.has_value();
      if (open) (*next)->Close();
    }
  };
  co_await co::WithTimeout(refuseMore(), config.setup);
  c->CloseWithError(0, "");
}

}  // namespace

asio::awaitable<std::vector<std::string>> startP2PServe(std::vector<std::string> clientCandidates,
                                                        P2PServeConfig config) {
  auto ep = co_await p2p::openP2PEndpoint(config.reflexive);
  if (!ep) {
    sys::Log("p2p: open endpoint: {}", ep.error().message());
    co_return std::vector<std::string>{};
  }
  std::vector<std::string> cands = std::move(ep->candidates);
  asio::co_spawn(co_await asio::this_coro::executor,
                 serveOne(std::move(ep->socket), std::move(clientCandidates), std::move(config)),
                 asio::detached);
  co_return cands;
}

}  // namespace hv::hostd
