#include "hostd/signaling/signaling.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "hostd/daemon/test_daemon.h"
#include "internal/co/coro.h"
#include "internal/conapi/test_tmux.h"
#include "internal/net/http_client.h"
#include "internal/sys/test_env.h"
#include "internal/sys/test_log.h"
#include "tests/fakes/controld/fake_controld.h"
#include "tests/fakes/controld/test_certs.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using fakes::FakeControld;
using fakes::Reply;

TEST(SignalingURL, WebSocketFormOfTheBase) {
  struct Case {
    std::string base, hostID, want;
  } cases[] = {
      {"https://c.example//", "h1", "wss://c.example/signal/host?hostId=h1"},
      {"http://127.0.0.1:5", "a b&c=/", "ws://127.0.0.1:5/signal/host?hostId=a+b%26c%3D%2F"},
      {"https://c.example/api/", "h1", "wss://c.example/api/signal/host?hostId=h1"},
  };
  for (const auto& c : cases) EXPECT_EQ(signalingURL(c.base, c.hostID), c.want) << c.base;
  EXPECT_EQ(signalingBase("https://c.example/"), "wss://c.example");
}

// The host side on an io thread of its own; the fake control service on its own.
class SignalingTest : public ::testing::Test {
 protected:
  explicit SignalingTest(fakes::ServerOptions options = {}) : fake_(std::move(options)) {}

  void SetUp() override {
    hostID_ = fake_.AddHost("pc", "kx-token");
    services_ = std::make_shared<SignalServices>();
    services_->token = "kx-token";
    services_->sessiondAddr = daemon_.address();
    services_->pool = pool_.get_executor();
    services_->files = std::make_shared<files::Service>(pool_.get_executor());
    timings_.keepalive = {.interval = 10s, .pongTimeout = 10s};
    timings_.retryWait = [this](SignalingTimings::Duration d) -> asio::awaitable<void> {
      std::lock_guard lock(mu_);
      waits_.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
      co_return;
    };
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    if (ctx_) ctx_->Cancel();
    work_.reset();
    thread_.join();
  }

  void start(std::shared_ptr<boost::asio::ssl::context> tls = nullptr) {
    ctx_ = std::make_shared<AgentContext>(io_.get_executor());
    SignalingSettings settings{
        .base = fake_.URL() + "/", .key = fakes::kTestKey, .hostID = hostID_, .tls = tls};
    asio::co_spawn(io_, runSignaling(ctx_, settings, state_, services_, timings_), asio::detached);
  }
  // Until the host has opened `n` sockets and one is open.
  bool waitConnects(int n, std::chrono::milliseconds limit = 15s) {
    auto end = Clock::now() + limit;
    while (fake_.Signaling().Connects(hostID_) < n || fake_.Signaling().Live(hostID_) == 0) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  std::optional<std::string> call(std::string_view type, std::string_view payload = "") {
    auto a = fake_.Signaling().Call(hostID_, type, payload, 5s);
    if (!a) return std::nullopt;
    return a->raw;
  }
  std::vector<long> waits() {
    std::lock_guard lock(mu_);
    return waits_;
  }
  // Runs `f` on the host's io thread and waits for it.
  template <typename F>
  void onIo(F f) {
    asio::post(io_, asio::use_future(std::move(f))).get();
  }

  sys::testing::LogCapture log_;
  // Consoles listed: none, whatever tmux servers the machine runs (a person's, another test's).
  conapi::testing::TmuxServers tmux_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  FakeControld fake_;
  testing::FakeDaemon daemon_{[](const ipc::Request& r) -> std::optional<ipc::Response> {
    if (r.id == "silent") return std::nullopt;
    return ipc::Response{.ok = true};
  }};
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  asio::thread_pool pool_{2};
  std::thread thread_;
  std::string hostID_;
  std::shared_ptr<SignalServices> services_;
  SignalingTimings timings_;
  Clock::time_point now_ = Clock::now();
  std::shared_ptr<SignalState> state_ = std::make_shared<SignalState>([this] { return now_; });
  std::shared_ptr<AgentContext> ctx_;
  std::mutex mu_;
  std::vector<long> waits_;
};

TEST_F(SignalingTest, AnswersInOrderAndIgnoresWhatItCannotServe) {
  start();
  ASSERT_TRUE(waitConnects(1));
  ASSERT_TRUE(call("console-list"));
  auto up = fake_.Http().Requests("/signal/host");
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].target, "/signal/host?hostId=" + hostID_);
  EXPECT_EQ(up[0].Header("Authorization"), std::string("Bearer ") + fakes::kTestKey);
  EXPECT_NE(log_.text().find("signaling connected to ws://127.0.0.1:"), std::string::npos);

  auto& sig = fake_.Signaling();
  for (const char* junk :
       {"not json", R"({"type":"abc","reqId":"a"})", R"({"type":"fs-list-of-more","reqId":"b"})",
        R"({"type":"reboot","reqId":"c"})", R"({"type":7,"reqId":"d"})"}) {
    ASSERT_TRUE(sig.SendRaw(hostID_, {net::WsType::text, junk}));
  }
  // A binary message is read like a text one.
  ASSERT_TRUE(
      sig.SendRaw(hostID_, {net::WsType::binary, R"({"type":"console-list","reqId":"e"})"}));
  // A payload of the wrong shape is served with what decoded: no root, no path, the top level.
  auto listing = call("fs-list", R"({"root":5,"path":["x"]})");
  ASSERT_TRUE(listing);
  EXPECT_EQ(*listing, R"({"type":"answer","reqId":"2","payload":{"path":"","parent":"",)"
                      R"("entries":[{"name":"/","dir":true}]}})");
  std::vector<std::string> texts;
  for (const auto& m : sig.Received(hostID_)) texts.push_back(m.data);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1], R"({"type":"answer","reqId":"e","payload":{"consoles":null}})");
  EXPECT_EQ(sig.Connects(hostID_), 1);
}

TEST_F(SignalingTest, AnOverlongMessageEndsTheConnectionAndTheLoopReconnects) {
  start();
  ASSERT_TRUE(waitConnects(1));
  std::string big = R"({"type":"console-list","reqId":")" + std::string(40000, 'x') + R"("})";
  ASSERT_TRUE(fake_.Signaling().SendRaw(hostID_, {net::WsType::text, big}));
  ASSERT_TRUE(waitConnects(2));
  EXPECT_TRUE(call("console-list")) << "served again after the reconnect";
  EXPECT_NE(log_.text().find("signaling: read: "), std::string::npos) << log_.text();
  EXPECT_EQ(waits(), (std::vector<long>{1}));
}

TEST_F(SignalingTest, WaitsDoubleUpTo16SecondsAndAreNeverReset) {
  for (int i = 0; i < 5; ++i) fake_.Http().Push("/signal/host", Reply::Json(503, "{}"));
  start();
  ASSERT_TRUE(waitConnects(1));
  EXPECT_EQ(waits(), (std::vector<long>{1, 2, 4, 8, 16}));
  EXPECT_NE(log_.text().find("(HTTP 503) (retry in 16s)"), std::string::npos) << log_.text();
  fake_.Signaling().Drop(hostID_);
  ASSERT_TRUE(waitConnects(2));
  EXPECT_EQ(waits(), (std::vector<long>{1, 2, 4, 8, 16, 16}));
}

TEST_F(SignalingTest, ARefusedKeyIsRetriedLikeAnyDialFailure) {
  fake_.RevokeKey(fakes::kTestKey);
  start();
  for (int i = 0; i < 500 && waits().size() < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_GE(waits().size(), 2u);
  EXPECT_EQ(fake_.Signaling().Connects(hostID_), 0);
  EXPECT_NE(log_.text().find("(HTTP 401) (retry in 1s)"), std::string::npos) << log_.text();
}

TEST_F(SignalingTest, KeepaliveClosesAServiceThatStopsAnswering) {
  timings_.keepalive = {.interval = 30ms, .pongTimeout = 30ms};
  fake_.Signaling().StopReading(true);
  start();
  // The first socket is never read: its pings go unanswered, so the host drops it and dials again.
  ASSERT_TRUE(waitConnects(2, 3s));
  EXPECT_NE(log_.text().find("signaling: keepalive: no answer to ping (retry in 1s)"),
            std::string::npos)
      << log_.text();
}

TEST_F(SignalingTest, ZombieCheckClosesOnlyAConnectionOlderThan45Seconds) {
  start();
  ASSERT_TRUE(waitConnects(1));
  // An answer comes from the reader, which runs only once the connection is the current one;
  // the service sees the socket a moment before that.
  ASSERT_TRUE(call("console-list"));
  onIo([this] {
    now_ += 30s;
    state_->reconcile(false, 45s);
    now_ += 20s;
    state_->reconcile(true, 45s);
  });
  EXPECT_TRUE(call("console-list"));
  EXPECT_EQ(fake_.Signaling().Connects(hostID_), 1);
  onIo([this] { state_->reconcile(false, 45s); });
  ASSERT_TRUE(waitConnects(2));
  EXPECT_NE(log_.text().find("signaling: controld reports no signaling connection but ours looks "
                             "up — forcing reconnect (zombie)\n"),
            std::string::npos);
}

TEST_F(SignalingTest, ADaemonThatNeverAnswersAKillDoesNotHoldTheReaderUp) {
  services_->killTimings.reply = 300ms;
  start();
  ASSERT_TRUE(waitConnects(1));
  ASSERT_TRUE(fake_.Signaling().SendRaw(
      hostID_,
      {net::WsType::text, R"({"type":"kill","reqId":"1","payload":{"sessionId":"silent"}})"}));
  const auto t0 = Clock::now();
  EXPECT_TRUE(call("console-list"));
  EXPECT_LT(Clock::now() - t0, 2s);
  for (int i = 0; i < 200 && log_.text().find("kill session") == std::string::npos; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(daemon_.ops(), (std::vector<std::string>{"kill"}));
  EXPECT_NE(log_.text().find("signaling: kill session silent -> ok=false\n"), std::string::npos);
}

TEST_F(SignalingTest, TheContextsEndClosesTheConnection) {
  start();
  ASSERT_TRUE(waitConnects(1));
  ctx_->Cancel();
  EXPECT_TRUE(fake_.Signaling().WaitLive(hostID_, 0, 5s));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(fake_.Signaling().Connects(hostID_), 1) << "no reconnect after the end";
}

// Over wss:// the service's certificate must be trusted.
class SignalingTlsTest : public SignalingTest {
 protected:
  static fakes::ServerOptions tlsOptions() {
    cert_ = fakes::MakeCASignedCert();
    return {.certPem = cert_.certPem, .keyPem = cert_.keyPem};
  }
  SignalingTlsTest() : SignalingTest(tlsOptions()) {}
  void SetUp() override {
    tls_ = *net::TlsContextWithCA(cert_.caPem);
    SignalingTest::SetUp();
  }
  static inline fakes::ServerCert cert_;
};

TEST_F(SignalingTlsTest, AnUntrustedCertificateIsRefused) {
  ASSERT_TRUE(fake_.URL().starts_with("https://"));
  start(nullptr);  // the system's trust store knows no test authority
  for (int i = 0; i < 500 && waits().size() < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_GE(waits().size(), 2u);
  EXPECT_EQ(fake_.Signaling().Connects(hostID_), 0);
  ctx_->Cancel();
  start(tls_);
  ASSERT_TRUE(waitConnects(1));
  EXPECT_TRUE(call("console-list"));
  EXPECT_NE(log_.text().find("signaling connected to wss://127.0.0.1:"), std::string::npos);
}

}  // namespace
}  // namespace hv::hostd
