// End to end: the fake phone (quic-go) on the host's direct server, whose streams the client
// stream bridge serves; local tools on the loopback control routes; the fake adb on the search
// path. The host runs on an io thread of its own, as in hvhostd.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <random>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json/parse.hpp>

#include "hostd/adb/peer_services.h"
#include "hostd/bridge/client_stream.h"
#include "hostd/direct/direct_server.h"
#include "internal/co/coro.h"
#include "internal/net/http_client.h"
#include "internal/net/listen.h"
#include "internal/sys/file.h"
#include "internal/sys/test_env.h"
#include "internal/sys/test_log.h"
#include "tests/fakes/phone/fake_phone.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using sys::testing::ScopedEnv;
using sys::testing::TempDir;
using ::testing::HasSubstr;

constexpr char kToken[] = "tok-e2e-0123456789";

class WirelessE2E : public ::testing::Test {
 protected:
  WirelessE2E() {
    env_.session = {.token = kToken, .sessiondAddr = "127.0.0.1:1", .pool = pool_.get_executor()};
    env_.attach.pool = pool_.get_executor();
    env_.adb = services_.adbEnv();
    DirectServerConfig config;
    config.bridge = [this](net::ByteStream& s, std::string label, std::string peer,
                           std::function<void()> authorized) {
      return bridgeClientStream(s, env_, std::move(label), std::move(peer), std::move(authorized));
    };
    config.peers = services_.peerConnHooks();
    config.portFile = dir_ / "direct-port.txt";
    config.pool = pool_.get_executor();
    direct_ = co::BlockOn(io_.get_executor(), servers_.getP2PServer(io_.get_executor(), config));
    services_.registerRoutes(*control_, kToken);
    asio::co_spawn(
        io_, [this]() -> asio::awaitable<void> { co_await control_->Serve(listener_); },
        asio::detached);
    EXPECT_FALSE(sys::WriteFileAtomic(dir_ / "scenario.json", scenario_, 0600));
  }
  ~WirelessE2E() override {
    co::BlockOn(io_.get_executor(), control_->Shutdown(100ms));
    co::BlockOn(io_.get_executor(), direct_->Shutdown());
    // The connections' and streams' tasks end before the io thread does.
    co::BlockOn(io_.get_executor(), [this]() -> asio::awaitable<void> {
      asio::steady_timer t(io_, 200ms);
      co_await t.async_wait(co::kAwait);
    }());
    work_.reset();
    io_.stop();
    thread_.join();
  }

  std::unique_ptr<fakes::FakePhone> phone(const std::string& ack = "ok") {
    auto p = fakes::FakePhone::Start({.connect = "127.0.0.1:" + std::to_string(direct_->Port()),
                                      .token = kToken,
                                      .device = "phone-1",
                                      .ack = ack,
                                      .error = "no such service"});
    EXPECT_TRUE(p);
    if (p) {
      EXPECT_THAT(p->Await("READY ").value_or(""), HasSubstr(R"({"state":"not-connected"})"));
    }
    return p;
  }
  json::object call(const std::string& route, const std::string& body) {
    asio::io_context io;
    net::HttpRequest req{boost::beast::http::verb::post,
                         "http://" + net::EndpointText(listener_.local_endpoint()) + route,
                         {{"Authorization", std::string("Bearer ") + kToken}},
                         body};
    auto r = co::RunBlocking(io, net::HttpClient(30s).Do(std::move(req), 1 << 20));
    if (!r) return {{"transport", r.error().text}};
    return json::parse(r->body).as_object();
  }
  // Writes `bytes` to the forward's port, ends sending, and reads until the host closes.
  static std::string exchange(const std::string& listen, const std::string& bytes) {
    asio::io_context io;
    return co::RunBlocking(io, [&]() -> asio::awaitable<std::string> {
      auto c = co_await net::DialTCP(listen);
      if (!c) co_return "dial failed";
      std::string got;
      auto send = [&]() -> asio::awaitable<void> {
        co_await (*c)->WriteAll(asio::buffer(bytes));
        (*c)->ShutdownSend();
      };
      auto receive = [&]() -> asio::awaitable<void> {
        char buf[65536];
        for (;;) {
          auto n = co_await (*c)->ReadSome(asio::buffer(buf));
          if (!n) break;
          got.append(buf, *n);
        }
      };
      co_await (send() && receive());
      co_return got;
    }());
  }
  template <typename F>
  static bool eventually(F done) {
    for (int i = 0; i < 250 && !done(); ++i) std::this_thread::sleep_for(20ms);
    return done();
  }
  std::string adbLog() const {
    auto text = sys::ReadFile(dir_ / "adb.log");
    return text ? *text : "";
  }

  sys::testing::LogCapture log_;
  TempDir dir_;
  // The fake adb reaches the phone through the forwards it is given.
  const std::string scenario_ = R"({"pair":[{"out":"Successfully paired to {addr}","dial":true}],
                                    "connect":[{"out":"connected to {addr}","dial":true}]})";
  ScopedEnv path_{"PATH", HV_SOURCE_DIR "/tests/fakes/adb:/usr/bin:/bin"};
  ScopedEnv adbLog_{"FAKEADB_LOG", dir_ / "adb.log"};
  ScopedEnv adbScenario_{"FAKEADB_SCENARIO", dir_ / "scenario.json"};
  ScopedEnv directPort_{kDirectPortEnv, std::to_string(sys::testing::UnusedLoopbackPort())};
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_{[this] { io_.run(); }};
  asio::thread_pool pool_{2};
  PeerServices services_{io_.get_executor(), "/nonexistent/hvhostd"};
  BridgeEnv env_;
  DirectServers servers_;
  std::shared_ptr<DirectServer> direct_;
  std::shared_ptr<HttpServer> control_ = HttpServer::Make();
  asio::ip::tcp::acceptor listener_ = net::Listen(io_.get_executor(), "127.0.0.1:0").value();
};

TEST_F(WirelessE2E, AForwardReachesThePhoneAndAdbConnectsWithACode) {
  auto p = phone();
  ASSERT_TRUE(p);
  auto peers = call("/forward/peers", "");
  ASSERT_EQ(peers.at("peers").as_array().size(), 1u) << json::serialize(peers);
  const std::string peer(peers.at("peers").as_array()[0].as_string());

  // A local port forwarded to the phone's echo service; adb's connect already went through it.
  auto started = call("/forward/start", R"({"target":"echo"})");
  ASSERT_TRUE(started.contains("listen")) << json::serialize(started);
  const std::string listen(started.at("listen").as_string());
  EXPECT_EQ(started.at("peer").as_string(), peer);
  EXPECT_EQ(started.at("adb").as_string(), "connected to " + listen);
  std::string bytes(4 << 20, '\0');
  std::mt19937 rng(3);
  for (auto& c : bytes) c = static_cast<char>(rng());
  EXPECT_TRUE(exchange(listen, bytes) == bytes);
  EXPECT_EQ(p->Await("FORWARD "), "echo");  // adb's dial
  EXPECT_EQ(p->Await("FORWARD "), "echo");

  auto stopped = call("/forward/stop", R"({"listen":")" + listen + R"("})");
  EXPECT_EQ(json::serialize(stopped), R"({"adb":"disconnected )" + listen + R"(","ok":true})");
  EXPECT_EQ(exchange(listen, "x"), "dial failed");

  // Wireless debugging with the code the phone shows: paired and connected over two forwards.
  auto setup = p->Attach(std::string(R"({"token":")") + kToken +
                         R"(","kind":"adb","deviceId":"phone-1","code":"123456"})");
  ASSERT_TRUE(setup);
  auto answer = json::parse(*setup).as_object();
  EXPECT_EQ(answer.at("state").as_string(), "connected") << *setup;
  const std::string device(answer.at("msg").as_string());
  EXPECT_EQ(p->Await("FORWARD "), "adb-pair");
  EXPECT_EQ(p->Await("FORWARD "), "adb");
  EXPECT_THAT(adbLog(), HasSubstr(R"({"argv": ["pair", ")"));
  EXPECT_THAT(adbLog(), HasSubstr(R"(", "123456"], "mdns": "none"})"));
  EXPECT_EQ(p->Attach(std::string(R"({"token":")") + kToken +
                      R"(","kind":"adb-status","deviceId":"phone-1"})"),
            R"({"state":"connected"})");
  ASSERT_EQ(services_.forwards->Listening(), std::vector<std::string>{device});

  // The phone leaves: adb lets go of the device and its forward closes.
  p->Quit();
  EXPECT_EQ(p->WaitExit(), 0);
  EXPECT_TRUE(eventually([&] { return services_.forwards->Listening().empty(); }));
  EXPECT_THAT(adbLog(), HasSubstr(R"({"argv": ["disconnect", ")" + device + "\"]"));
  EXPECT_TRUE(
      eventually([&] { return log_.has("adb: torn down peer " + peer + " (" + device + ")"); }));
  EXPECT_TRUE(call("/forward/peers", "").at("peers").as_array().empty());
}

TEST_F(WirelessE2E, PhoneAnswersToAForward) {
  struct Case {
    std::string ack, want;
  } cases[] = {
      {"ok", "ping"}, {"early", "early:ping"}, {"late", "ping"}, {"refuse", ""}, {"long", ""},
  };
  for (const auto& c : cases) {
    auto p = phone(c.ack);
    ASSERT_TRUE(p);
    auto started = call("/forward/start", R"({"target":"adb-pair"})");
    ASSERT_TRUE(started.contains("listen")) << c.ack << " " << json::serialize(started);
    const std::string listen(started.at("listen").as_string());
    EXPECT_EQ(exchange(listen, "ping"), c.want) << c.ack;
    EXPECT_EQ(p->Await("FORWARD "), "adb-pair") << c.ack;
    call("/forward/stop", R"({"listen":")" + listen + R"("})");
    p.reset();  // the next phone is then the only one
    EXPECT_TRUE(
        eventually([&] { return call("/forward/peers", "").at("peers").as_array().empty(); }));
  }
  // A phone that never answers: stopping the forward ends the connection waiting for it.
  auto silent = phone("silent");
  ASSERT_TRUE(silent);
  auto started = call("/forward/start", R"({"target":"adb-pair"})");
  const std::string listen(started.at("listen").as_string());
  auto pending = std::async(std::launch::async, [&] { return exchange(listen, "ping"); });
  EXPECT_EQ(silent->Await("FORWARD "), "adb-pair");
  call("/forward/stop", R"({"listen":")" + listen + R"("})");
  EXPECT_EQ(pending.get(), "");
  EXPECT_THAT(log_.text(), HasSubstr("FAILED: forward stopped"));
  EXPECT_THAT(log_.text(), HasSubstr("FAILED: reverse forward rejected: no such service"));
  EXPECT_THAT(log_.text(), HasSubstr("FAILED: read reverse ack: line too long"));
}

}  // namespace
}  // namespace hv::hostd
