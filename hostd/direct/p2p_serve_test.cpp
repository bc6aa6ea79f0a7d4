#include "hostd/direct/p2p_serve.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "internal/co/coro.h"
#include "internal/net/udp.h"
#include "internal/p2p/candidates.h"
#include "internal/p2p/punch.h"
#include "internal/p2p/quic_link.h"
#include "internal/quic/port.h"
#include "internal/sys/test_log.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// An echo of one line per stream.
struct Served {
  std::vector<std::string> labels;
};

P2PServeConfig echoing(Served& served) {
  P2PServeConfig c;
  c.bridge = [&served](net::ByteStream& s, std::string label, std::string peer,
                       std::function<void()>) -> asio::awaitable<void> {
    served.labels.push_back(label + "|" + peer);
    char buf[256];
    auto n = co_await s.ReadSome(asio::buffer(buf));
    if (n) (void)co_await s.WriteAll(asio::buffer(buf, *n));
  };
  c.setup = 3s;
  c.punch = 2s;
  return c;
}

// Sends `text` on a new stream and waits up to `limit` for it to come back.
asio::awaitable<bool> echoes(quic::Connection& c, std::string text,
                             std::chrono::milliseconds limit) {
  auto s = co_await c.OpenStream();
  if (!s) co_return false;
  const net::error_code ec = co_await (*s)->WriteAll(asio::buffer(text));
  if (ec) co_return false;
  std::string got;
  auto read = [&]() -> asio::awaitable<void> {
    char buf[256];
    while (got.size() < text.size()) {
      auto n = co_await (*s)->ReadSome(asio::buffer(buf));
      if (!n) co_return;
      got.append(buf, *n);
    }
  };
  co_await co::WithTimeout(read(), limit);
  co_return got == text;
}

TEST(P2PServe, ServesTheFirstStreamOfTheFirstConnectionOnly) {
  if (p2p::LocalCandidates(1).empty()) GTEST_SKIP() << "no LAN address to offer";
  asio::io_context io;
  Served served;
  co::RunBlocking(io, [&]() -> asio::awaitable<void> {
    auto socket = net::OpenUDP(io.get_executor(), 0);
    EXPECT_TRUE(socket);
    if (!socket) co_return;
    std::vector<std::string> mine = p2p::LocalCandidates(socket->local_endpoint().port());
    auto hostCands = co_await startP2PServe(mine, echoing(served));
    EXPECT_FALSE(hostCands.empty());
    auto peers = co_await p2p::ResolveUDPAddrs(hostCands);
    auto peer = co_await p2p::Punch(*socket, std::move(peers), 2s);
    EXPECT_TRUE(peer) << peer.error().message();
    if (!peer) co_return;
    quic::Endpoint client(std::make_shared<quic::UdpPort>(std::move(*socket)), p2p::QuicConfig());
    auto conn = co_await client.Dial(*peer);
    EXPECT_TRUE(conn);
    if (!conn) co_return;
    EXPECT_TRUE(co_await echoes(**conn, "first", 2s));
    EXPECT_FALSE(co_await echoes(**conn, "second", 300ms)) << "a second stream is never served";
    (*conn)->CloseWithError(0, "");
  }());
  ASSERT_EQ(served.labels.size(), 1u);
  EXPECT_TRUE(served.labels[0].starts_with("p2p/")) << served.labels[0];
  EXPECT_TRUE(served.labels[0].ends_with("|")) << "no peer address on a per-offer endpoint";
}

TEST(P2PServe, AClientThatNeverPunchesIsGivenUp) {
  sys::testing::LogCapture log;
  asio::io_context io;
  Served served;
  std::vector<std::string> cands;
  const std::vector<std::string> silent{"127.0.0.1:9"};
  co::RunBlocking(io, [&]() -> asio::awaitable<void> {
    cands = co_await startP2PServe(silent, echoing(served));
  }());
  // The punch gives up after 2 s; the task then ends, its socket closed: the io runs out of work.
  const auto start = std::chrono::steady_clock::now();
  io.restart();
  io.run_for(10s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_NE(log.text().find("p2p: punch failed: "), std::string::npos) << log.text();
  EXPECT_NE(log.text().find(" (client will use relay)\n"), std::string::npos);
  EXPECT_TRUE(served.labels.empty());
}

}  // namespace
}  // namespace hv::hostd
