#include "internal/net/ws_stream.h"

#include <sys/socket.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/co/coro.h"
#include "internal/net/ws_beast.h"
#include "internal/net/ws_keepalive.h"

namespace hv::net {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
using co::kAwait;
using testing::ElementsAre;

// Both ends of one WebSocket on loopback.
struct WsPair {
  WsPair() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    co::RunBlocking(io_, [&]() -> asio::awaitable<void> {
      auto accept = [&]() -> asio::awaitable<void> {
        auto [ec, sock] = co_await acceptor_.async_accept(kAwait);
        auto ws = co_await AcceptWs(Transport(std::move(sock)));
        if (ws) server_ = std::move(ws->conn);
      };
      auto dial = [&]() -> asio::awaitable<void> {
        auto ws =
            co_await DialWs(fmt::format("ws://127.0.0.1:{}/x", acceptor_.local_endpoint().port()));
        if (ws) client_ = std::move(*ws);
      };
      co_await (accept() && dial());
    }());
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::shared_ptr<WsConn> server_, client_;
};

class WsPairTest : public testing::Test, protected WsPair {};

TEST_F(WsPairTest, ByteStreamReadsAcrossMessagesAndSkipsTextAndEmpty) {
  WsByteStream stream(client_);
  std::vector<std::string> reads;
  auto send = [&]() -> asio::awaitable<void> {
    co_await server_->Write(WsType::binary, "abcdefghijklmnopqrstuvwxy");  // 25 bytes
    co_await server_->Write(WsType::text, "never seen");
    co_await server_->Write(WsType::binary, "");
    co_await server_->Write(WsType::binary, "Z");
    co_await server_->Close(1000, "");
  };
  auto receive = [&]() -> asio::awaitable<void> {
    char buf[10];
    for (;;) {
      auto n = co_await stream.ReadSome(asio::buffer(buf));
      if (!n) {
        reads.push_back(n.error() == asio::error::eof ? "eof" : n.error().message());
        co_return;
      }
      reads.emplace_back(buf, *n);
    }
  };
  co::RunBlocking(io_, [&]() -> asio::awaitable<void> { co_await (send() && receive()); }());
  EXPECT_THAT(reads, ElementsAre("abcdefghij", "klmnopqrst", "uvwxy", "Z", "eof"));
}

TEST_F(WsPairTest, ByteStreamWritesOneBinaryMessagePerCallAndClosesNormally) {
  WsByteStream stream(client_);
  std::vector<std::string> seen;
  co::RunBlocking(io_, [&]() -> asio::awaitable<void> {
    std::array<asio::const_buffer, 2> two{asio::buffer("he", 2), asio::buffer("llo", 3)};
    EXPECT_FALSE(co_await stream.WriteAll(two));
    EXPECT_FALSE(co_await stream.WriteAll(asio::buffer("", 0)));  // nothing to send
    EXPECT_FALSE(co_await stream.WriteAll(asio::buffer("!", 1)));
    stream.Close();
    EXPECT_TRUE(stream.Closing());
    for (;;) {
      auto m = co_await server_->Read();
      if (!m) break;
      seen.push_back((m->type == WsType::binary ? "b:" : "t:") + m->data);
    }
  }());
  EXPECT_THAT(seen, ElementsAre("b:hello", "b:!"));
  EXPECT_EQ(server_->CloseCode(), 1000);
  EXPECT_EQ(server_->CloseReason(), "");
}

// Runs the client's reader and its keepalive beside `beside` for at most `bound`: true when the
// client was closed before that.
bool ClosedWithin(WsPair& pair, const KeepaliveTimings& t, asio::awaitable<void> beside,
                  std::chrono::steady_clock::duration bound) {
  bool closed = false;
  co::RunBlocking(pair.io_, [&]() -> asio::awaitable<void> {
    bool timeUp = false;
    auto reader = [&]() -> asio::awaitable<void> {
      auto m = co_await pair.client_->Read();
      closed = !m && !timeUp;
    };
    auto enough = [&]() -> asio::awaitable<void> {
      asio::steady_timer wait(co_await asio::this_coro::executor, bound);
      co_await wait.async_wait(kAwait);
      timeUp = true;
    };
    co_await ((reader() || wsKeepalive(*pair.client_, t)) || std::move(beside) || enough());
  }());
  return closed;
}

asio::awaitable<void> Idle() {
  asio::steady_timer wait(co_await asio::this_coro::executor, 1h);
  co_await wait.async_wait(kAwait);
}

// The peer's reader answers pings; a peer that stops reading answers none.
TEST(WsKeepalive, DropsAPeerThatStopsAnswering) {
  const KeepaliveTimings t{.interval = 40ms, .pongTimeout = 60ms};
  for (bool peerReads : {true, false}) {
    SCOPED_TRACE(peerReads ? "peer reads" : "peer silent");
    WsPair fresh;
    auto peer = [&]() -> asio::awaitable<void> {
      if (peerReads) (void)co_await fresh.server_->Read();
      co_await Idle();
    };
    EXPECT_EQ(ClosedWithin(fresh, t, peer(), 500ms), !peerReads);
  }
}

int NativeSocket(WsConn& ws) {
  return static_cast<BeastWsConn&>(ws).Tcp().socket().native_handle();
}

// Fills the client's send buffer behind the WebSocket's back, for a server that reads nothing (so
// the stray bytes are never parsed). Both buffers are made small and fixed so that they fill at
// once; the filling ends when, after a pause longer than a delayed acknowledgement, not even one
// byte goes in (small writes still fit in the last segment when larger ones no longer do).
void fillSendBuffer(WsPair& pair) {
  const int client = NativeSocket(*pair.client_);
  const int small = 16 << 10;
  ASSERT_EQ(::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(::setsockopt(NativeSocket(*pair.server_), SOL_SOCKET, SO_RCVBUF, &small, sizeof small),
            0);
  const std::string junk(small, 'x');
  for (;;) {
    std::size_t sent = 0;
    for (std::size_t size : {junk.size(), std::size_t{1}}) {
      for (;;) {
        const ssize_t n = ::send(client, junk.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    }
    if (sent == 0) return;
    std::this_thread::sleep_for(250ms);
  }
}

// The peer stopped reading and our send buffer is full, so the ping cannot be written: either it
// waits in the write queue behind a message that cannot go out, or its own write is stuck. The
// keepalive still closes our side, its limit running from when the ping was due.
TEST(WsKeepalive, DropsALinkWhoseWritesAreStuck) {
  const KeepaliveTimings t{.interval = 40ms, .pongTimeout = 100ms};
  for (bool queued : {true, false}) {
    SCOPED_TRACE(queued ? "ping queued behind a message" : "ping's own write stuck");
    WsPair fresh;
    if (!queued) ASSERT_NO_FATAL_FAILURE(fillSendBuffer(fresh));
    // When queued: writes until the buffer is full and a write no longer completes.
    auto writer = [&]() -> asio::awaitable<void> {
      const std::string chunk(64 << 10, 'x');
      while (queued) {
        auto ec = co_await fresh.client_->Write(WsType::binary, chunk);
        if (ec) break;
      }
      co_await Idle();
    };
    // Far beyond the keepalive's limit: only a keepalive that never closes meets it.
    EXPECT_TRUE(ClosedWithin(fresh, t, writer(), 10s));
  }
}

}  // namespace
}  // namespace hv::net
