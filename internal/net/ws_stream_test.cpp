#include "internal/net/ws_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/co/coro.h"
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

// The peer's reader answers pings; a peer that stops reading answers none.
TEST(WsKeepalive, DropsAPeerThatStopsAnswering) {
  const KeepaliveTimings t{.interval = 40ms, .pongTimeout = 60ms};
  for (bool peerReads : {true, false}) {
    SCOPED_TRACE(peerReads ? "peer reads" : "peer silent");
    WsPair fresh;
    bool clientClosed = false;
    co::RunBlocking(fresh.io_, [&]() -> asio::awaitable<void> {
      auto peer = [&]() -> asio::awaitable<void> {
        if (peerReads) (void)co_await fresh.server_->Read();
        asio::steady_timer wait(co_await asio::this_coro::executor, 1h);
        co_await wait.async_wait(kAwait);
      };
      bool timeUp = false;
      auto reader = [&]() -> asio::awaitable<void> {
        auto m = co_await fresh.client_->Read();
        clientClosed = !m && !timeUp;
      };
      auto enough = [&]() -> asio::awaitable<void> {
        asio::steady_timer wait(co_await asio::this_coro::executor, 500ms);
        co_await wait.async_wait(kAwait);
        timeUp = true;
      };
      co_await ((reader() || wsKeepalive(*fresh.client_, t)) || peer() || enough());
    }());
    EXPECT_EQ(clientClosed, !peerReads);
  }
}

}  // namespace
}  // namespace hv::net
