#include "hostd/agentpush/agent_push.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/co/coro.h"
#include "internal/ipc/ipc.h"
#include "internal/net/asio_stream.h"
#include "internal/sys/test_log.h"
#include "tests/fakes/controld/fake_controld.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using asio::ip::tcp;

// A daemon that answers "watch-agent" by the script of each connection, in turn: refuse it, or
// accept it, send frames, and then end it or hold it open.
class WatchDaemon {
 public:
  struct Conn {
    bool refuse = false;
    std::string error;  // the refusal's text
    std::vector<ipc::Frame> frames;
    bool hold = false;  // stays open after the frames
  };

  explicit WatchDaemon(std::vector<Conn> script) : script_(std::move(script)) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    address_ = "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    asio::co_spawn(io_, acceptLoop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~WatchDaemon() {
    io_.stop();
    thread_.join();
  }
  const std::string& address() const { return address_; }
  int connections() const { return connections_; }
  std::vector<ipc::Request> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(co::kAwait);
      if (ec) co_return;
      Conn c = script_.empty() ? Conn{.refuse = true, .error = "no more"} : script_.front();
      if (script_.size() > 1) script_.erase(script_.begin());
      ++connections_;
      asio::co_spawn(io_, serve(std::make_unique<net::TcpStream>(std::move(socket)), c),
                     asio::detached);
    }
  }
  asio::awaitable<void> serve(std::unique_ptr<net::TcpStream> conn, Conn c) {
    net::BufferedStream in(*conn);
    auto req = co_await ipc::ReadJSONLine<ipc::Request>(in);
    if (!req) co_return;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(*req);
    }
    ipc::Response reply{.ok = !c.refuse, .error = c.error};
    (void)co_await ipc::WriteJSONLine(*conn, reply);
    for (const auto& f : c.frames) (void)co_await ipc::WriteFrame(*conn, f.type, f.payload);
    if (c.hold && !c.refuse) {
      char byte;
      (void)co_await conn->ReadSome(asio::buffer(&byte, 1));
    }
    conn->Close();
  }

  std::vector<Conn> script_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::string address_;
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::vector<ipc::Request> requests_;
  std::thread thread_;
};

ipc::Frame event(ipc::SessionEvent e) {
  return {ipc::FrameEvent, ipc::Encode(e)};
}

class AgentPushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostID_ = fake_.AddHost("pc", "kx-token");
    auto cc = std::make_shared<ControldClient>(fake_.URL(), fakes::kTestKey, net::HttpClient(5s));
    controller_->setJoined(cc, hostID_, "pc");
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  void start(const WatchDaemon& daemon) {
    push_.start(io_.get_executor(), daemon.address(), "kx-token", controller_, timings_);
  }
  static bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(5ms);
    return done();
  }
  std::size_t count(const std::string& text) const {
    std::size_t n = 0;
    const std::string all = log_.text();
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

  sys::testing::LogCapture log_;
  fakes::FakeControld fake_;
  std::shared_ptr<HostControld> controller_ =
      std::make_shared<HostControld>(HostControld::Settings{.token = "kx-token"}, "pc", "Online");
  std::string hostID_;
  AgentPushTimings timings_{.retry = 20ms};
  AgentPush push_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;
};

TEST_F(AgentPushTest, OnlyLiveEventsOfUnattendedSessionsArePushed) {
  fake_.Http().Push("/notify-push", fakes::Reply::Json(500, R"({"error":"push service down"})"));
  WatchDaemon daemon({{.frames =
                           {
                               event({.type = "agent",
                                      .agent = "codex",
                                      .event = "done",
                                      .session = "s0"}),  // the failing push
                               event({.type = "agent",
                                      .agent = "claude",
                                      .event = "done",
                                      .session = "s1",
                                      .attached = true}),
                               event({.type = "agent",
                                      .agent = "claude",
                                      .event = "waiting",
                                      .text = "Allow?",
                                      .session = "s2"}),
                               event({.type = "agent",
                                      .agent = "claude",
                                      .event = "done",
                                      .session = "s3",
                                      .replay = true}),
                               event({.type = "foreground", .app = "claude", .session = "s4"}),
                               {ipc::FrameData, "hello"},
                               {ipc::FrameEvent, "{not json"},
                           },
                       .hold = true}});
  start(daemon);
  ASSERT_TRUE(waitFor([&] { return fake_.Http().Requests("/notify-push").size() >= 2; }));
  std::this_thread::sleep_for(50ms);
  auto pushes = fake_.Pushes();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].bearer, "kx-token") << "the connect token, not the account key";
  EXPECT_EQ(pushes[0].body,
            R"({"agent":"claude","event":"waiting","hostId":")" + hostID_ + R"(","session":"s2"})");
  EXPECT_EQ(count("agentpush: notify-push: push service down\n"), 1u);
  auto reqs = daemon.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].op, "watch-agent");
  EXPECT_EQ(reqs[0].token, "kx-token");
  EXPECT_EQ(count("agentpush: watch-agent"), 0u) << "the stream is still up";
}

TEST_F(AgentPushTest, WithoutARegistrationNothingIsPushed) {
  controller_->setJoined(nullptr, "", "pc");
  WatchDaemon daemon(
      {{.frames = {event({.type = "agent", .agent = "claude", .event = "done", .session = "s1"})},
        .hold = true}});
  start(daemon);
  ASSERT_TRUE(waitFor([&] { return daemon.connections() == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(fake_.Http().Requests("/notify-push").empty());
}

TEST_F(AgentPushTest, OneLogLinePerOutage) {
  // Refused three times, then accepted and ended by the daemon, then refused for good.
  WatchDaemon daemon({{.refuse = true},
                      {.refuse = true, .error = "bad token"},
                      {.refuse = true, .error = "bad token"},
                      {},
                      {.refuse = true, .error = "bad token"}});
  start(daemon);
  ASSERT_TRUE(waitFor([&] { return daemon.connections() >= 9; }));
  EXPECT_EQ(count("agentpush: watch-agent stream unavailable: watch-agent rejected (quiet until "
                  "it recovers)\n"),
            1u)
      << log_.text();
  EXPECT_EQ(count("agentpush: watch-agent stream unavailable: "), 2u) << log_.text();
  EXPECT_EQ(count("unavailable: bad token"), 0u) << "quiet while the outage lasts";
}

TEST_F(AgentPushTest, ADaemonThatIsNotRunningIsLoggedOnce) {
  std::string address;
  {
    WatchDaemon gone({});
    address = gone.address();
  }
  push_.start(io_.get_executor(), address, "kx-token", controller_, timings_);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count("agentpush: watch-agent stream unavailable: "), 1u) << log_.text();
}

TEST_F(AgentPushTest, OneForwarderPerProcess) {
  WatchDaemon daemon(std::vector{WatchDaemon::Conn{.hold = true}});
  start(daemon);
  start(daemon);
  push_.start(io_.get_executor(), daemon.address(), "kx-token", nullptr, timings_);
  ASSERT_TRUE(waitFor([&] { return daemon.connections() == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(daemon.connections(), 1);
}

}  // namespace
}  // namespace hv::hostd
