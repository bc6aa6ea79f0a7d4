// Test support: direct peers over real QUIC on loopback. The host's endpoint accepts; each peer
// endpoint dials it (connections from one peer endpoint share its address), and a peer's
// services answer the streams the host opens.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>

#include "internal/net/buffered_stream.h"
#include "internal/p2p/quic_link.h"
#include "internal/quic/quic.h"

namespace hv::hostd::testing {

namespace asio = boost::asio;

using Conn = std::shared_ptr<quic::Connection>;

// How a peer's service answers a forward stream: `ack` is sent as it is after the attach line
// (it may carry bytes behind the line), then the service echoes the bytes at once, echoes them
// after the host's end of sending, or keeps the stream without reading.
struct PeerAnswer {
  enum Then { echo, late, hold };
  std::string ack = "{\"type\":\"forward\",\"ok\":true,\"error\":\"\"}\n";
  Then then = echo;
};

struct PeerLog {
  std::vector<std::string> attachLines;  // with their line feeds
  std::vector<std::string> ends;         // after the ack, how the host's bytes ended: end, reset
};

// Serves every stream the host opens on the peer's side of `conn`.
inline asio::awaitable<void> servePeer(Conn conn, PeerAnswer answer, std::shared_ptr<PeerLog> log) {
  auto serve = [](std::unique_ptr<quic::Stream> s, PeerAnswer answer,
                  std::shared_ptr<PeerLog> log) -> asio::awaitable<void> {
    net::BufferedStream in(*s);
    auto line = co_await in.ReadLine(1 << 16);
    if (!line) co_return;
    log->attachLines.push_back(*line + "\n");
    auto ackEc = co_await s->WriteAll(asio::buffer(answer.ack));
    if (ackEc) co_return;
    std::string kept;
    char buf[65536];
    for (;;) {
      auto n = co_await in.ReadSome(asio::buffer(buf));
      if (!n) {
        log->ends.push_back(n.error() == quic::Errc::stream_reset ? "reset" : "end");
        break;
      }
      if (answer.then == PeerAnswer::late) kept.append(buf, *n);
      if (answer.then == PeerAnswer::echo) {
        auto ec = co_await s->WriteAll(asio::buffer(buf, *n));
        if (ec) break;
      }
    }
    if (!kept.empty()) co_await s->WriteAll(asio::buffer(kept));
    s->ShutdownSend();
  };
  for (;;) {
    auto s = co_await conn->AcceptStream();
    if (!s) co_return;
    asio::co_spawn(conn->Executor(), serve(std::move(*s), answer, log), asio::detached);
  }
}

class QuicPeers {
 public:
  explicit QuicPeers(asio::io_context& io) : io_(io), host_(port(), p2p::QuicConfig()) {
    host_.Listen(p2p::selfSignedTLS().value());
  }

  // A new connection from peer endpoint `peer` (made on first use): {host's side, peer's side}.
  asio::awaitable<std::pair<Conn, Conn>> connect(std::size_t peer = 0) {
    using namespace asio::experimental::awaitable_operators;
    while (peers_.size() <= peer) peers_.emplace_back(port(), p2p::QuicConfig());
    auto [h, p] = co_await (host_.Accept() && peers_[peer].Dial(host_.LocalEndpoint()));
    co_return std::pair{h.value(), p.value()};
  }

 private:
  std::shared_ptr<quic::UdpPort> port() {
    return std::make_shared<quic::UdpPort>(
        asio::ip::udp::socket(io_, {asio::ip::make_address("127.0.0.1"), 0}));
  }
  asio::io_context& io_;
  quic::Endpoint host_;
  std::vector<quic::Endpoint> peers_;
};

}  // namespace hv::hostd::testing
