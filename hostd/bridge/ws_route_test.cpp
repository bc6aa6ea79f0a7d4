#include "hostd/bridge/ws_route.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/websocket/error.hpp>

#include "hostd/control/remoteconfig.h"
#include "internal/co/coro.h"
#include "internal/net/asio_stream.h"
#include "internal/net/buffered_stream.h"
#include "internal/version/version.h"
#include "tests/fakes/controld/fake_controld.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// The front server with "/ws" only. The daemon address leads nowhere: a client that passed every
// check is closed with "sessiond unavailable".
class WsRouteTest : public testing::Test {
 protected:
  WsRouteTest() : listener_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    tcp::acceptor closed(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    BridgeEnv env;
    env.session = {.token = "tok-0123456789abcdef",
                   .sessiondAddr = fmt::format("127.0.0.1:{}", closed.local_endpoint().port()),
                   .pool = pool_.get_executor()};
    env.attach.pool = pool_.get_executor();
    server_ = HttpServer::Make();
    handleWs(*server_, env);
    asio::co_spawn(io_, server_->Serve(listener_), asio::detached);
  }
  ~WsRouteTest() override {
    setActiveHostRC(nullptr);
    co::RunBlocking(io_, server_->Shutdown(1s));
  }

  struct outcome {
    int status = 0;          // the HTTP status of a refused upgrade
    std::uint16_t code = 0;  // the close code after an upgrade
    std::string reason;
  };
  outcome dial(std::string query, std::vector<std::pair<std::string, std::string>> headers = {}) {
    outcome out;
    co::RunBlocking(io_, [&]() -> asio::awaitable<void> {
      net::WsDialOptions opts;
      opts.headers = std::move(headers);
      auto ws = co_await net::DialWs(
          fmt::format("ws://127.0.0.1:{}/ws?{}", listener_.local_endpoint().port(), query), opts,
          &out.status);
      if (!ws) co_return;
      auto m = co_await (*ws)->Read();
      EXPECT_EQ(m.error(), boost::beast::websocket::error::closed);
      out.code = (*ws)->CloseCode();
      out.reason = (*ws)->CloseReason();
    }());
    return out;
  }

  asio::io_context io_;
  asio::thread_pool pool_{1};
  tcp::acceptor listener_;
  std::shared_ptr<HttpServer> server_;
};

TEST_F(WsRouteTest, TokenIsCheckedBeforeTheUpgrade) {
  struct Case {
    const char* name;
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;
    bool authorised;
  } cases[] = {
      {"none", "shell=sh", {}, false},
      {"wrong query token", "token=tok", {}, false},
      {"lower-case scheme", "", {{"Authorization", "bearer tok-0123456789abcdef"}}, false},
      {"bearer", "", {{"Authorization", "Bearer tok-0123456789abcdef"}}, true},
      {"query token", "token=tok-0123456789abcdef", {}, true},
      {"wrong bearer, right query token",
       "token=tok-0123456789abcdef",
       {{"Authorization", "Bearer nope"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outcome o = dial(c.query, c.headers);
    if (c.authorised) {
      EXPECT_EQ(o.status, 101);
      EXPECT_EQ(o.code, 1011);
      EXPECT_EQ(o.reason, "sessiond unavailable");
    } else {
      EXPECT_EQ(o.status, 401);
    }
  }
}

// Like Go's query parsing, a malformed pair costs only that pair. Our own client refuses such a
// URL, so the upgrade request is written by hand.
TEST_F(WsRouteTest, MalformedQueryPairCostsOnlyThatPair) {
  auto statusLine = [&](std::string query) {
    std::string line;
    co::RunBlocking(io_, [&]() -> asio::awaitable<void> {
      auto conn =
          co_await net::DialTCP(fmt::format("127.0.0.1:{}", listener_.local_endpoint().port()));
      if (!conn) co_return;
      const std::string request = "GET /ws?" + query +
                                  " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
                                  "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
      co_await (*conn)->WriteAll(asio::buffer(request));
      net::BufferedStream in(**conn);
      auto first = co_await in.ReadLine(4096);
      if (first) line = *first;
    }());
    return line;
  };
  EXPECT_EQ(statusLine("x=%zz&token=tok-0123456789abcdef&cols=80"),
            "HTTP/1.1 101 Switching Protocols\r");
  EXPECT_EQ(statusLine("token=tok-0123456789abcdef%zz"), "HTTP/1.1 401 Unauthorized\r");
}

TEST_F(WsRouteTest, PlaintextRefusalsOfTheActiveConfiguration) {
  fakes::FakeControld control;
  auto rc = std::make_shared<HostRemoteConfig>(control.URL(), fakes::kTestKey, net::HttpClient(5s));
  setActiveHostRC(rc);
  // Never fetched: the built-in default requires encryption.
  outcome o = dial("token=tok-0123456789abcdef");
  EXPECT_EQ(o.code, 1008);
  EXPECT_EQ(o.reason, "e2e required");

  control.SetConfigParam("require_e2e", "bool", false);
  control.SetConfigParam("block_build", "int", version::kBuild + 1);
  co::RunBlocking(io_, rc->refresh());
  o = dial("token=tok-0123456789abcdef");
  EXPECT_EQ(o.code, 1008);
  EXPECT_EQ(o.reason, "host_too_low");

  // A wrong token is still refused first, with 401.
  EXPECT_EQ(dial("token=x").status, 401);
}

}  // namespace
}  // namespace hv::hostd
