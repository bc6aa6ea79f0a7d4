#include "hostd/join/reports.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json/serialize.hpp>

#include "hostd/daemon/test_daemon.h"
#include "internal/co/coro.h"
#include "internal/sys/test_env.h"
#include "tests/fakes/controld/fake_controld.h"
#include "tests/sessiond/harness.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(BuildReport, LiveSessionsThenMirroredThenEnded) {
  ReportInputs in;
  in.daemon = {{.id = "s2", .shell = "bash", .idleSecs = 5, .foregroundApp = "claude"},
               {.id = "s1", .shell = "zsh"}};
  in.mirroring = {"attach-9", "attach-10"};
  in.saved = {{"s1", sessmeta::Config{.shell = "zsh"}},
              {"old2", sessmeta::Config{.shell = "cmd", .attachTarget = "77"}},
              {"old1", sessmeta::Config{.shell = "pwsh"}},
              {"broken", std::nullopt},
              {"attach-9", sessmeta::Config{.attachTarget = "9"}}};
  SessionReport r = buildReport(in, 1000);
  EXPECT_EQ(r.fingerprint,
            "s2:bash:claude;s1:zsh:;attach-10:attach;attach-9:attach;broken:ended;old1:ended;"
            "old2:ended;");
  struct Want {
    std::string id, shell;
    std::int64_t lastActivity;
    std::string fg;
    bool ended;
  } want[] = {
      {"s2", "bash", 995, "claude", false},
      {"s1", "zsh", 1000, "", false},
      {"attach-10", "attach", 1000, "", false},
      {"attach-9", "attach", 1000, "", false},
      {"broken", "", 0, "", true},
      {"old1", "pwsh", 0, "", true},
      {"old2", "attach", 0, "", true},
  };
  ASSERT_EQ(r.sessions.size(), std::size(want));
  for (std::size_t i = 0; i < r.sessions.size(); ++i) {
    const SessionRec& s = r.sessions[i];
    EXPECT_EQ(std::tie(s.id, s.shell, s.lastActivity, s.foregroundApp, s.ended),
              std::tie(want[i].id, want[i].shell, want[i].lastActivity, want[i].fg, want[i].ended))
        << i;
  }
}

class ReportsLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    hostID_ = fake_.AddHost("pc", "kx-token");
    thread_ = std::thread([this] { io_.run(); });
    ReportSources sources{
        .sessiondAddr = daemon_.address(), .token = "kx-token", .pool = pool_.get_executor()};
    ReportTimings timings{.every = 10ms, .resend = 60s, .now = [this] { return now(); }};
    auto cc =
        std::make_shared<const ControldClient>(fake_.URL(), fakes::kTestKey, net::HttpClient(5s));
    asio::co_spawn(io_, reportSessionsLoop(ctx_, cc, hostID_, sources, timings), asio::detached);
  }
  void TearDown() override {
    ctx_->Cancel();
    work_.reset();
    thread_.join();
  }
  Clock::time_point now() {
    std::lock_guard lock(mu_);
    ++clockReads_;
    return now_;
  }
  void advance(Clock::duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  void setSessions(std::vector<ipc::SessionInfo> s) {
    std::lock_guard lock(mu_);
    sessions_ = std::move(s);
  }
  std::vector<fakes::Request> reports() { return fake_.Http().Requests("/hosts/sessions"); }
  // Waits for the `n`th report; its `sessions`.
  std::string waitReport(std::size_t n) {
    EXPECT_TRUE(fake_.Http().WaitForRequests("/hosts/sessions", n, 5s)) << n;
    auto all = reports();
    if (all.size() < n) return "<none>";
    return boost::json::serialize(all[n - 1].JSON().at("sessions"));
  }
  // Lets a few passes go by.
  static void passes() { std::this_thread::sleep_for(80ms); }

  sys::testing::TempDir home_;
  sys::testing::ScopedEnv homeEnv_{"HOME", home_.path()};
  fakes::FakeControld fake_;
  std::mutex mu_;
  Clock::time_point now_ = Clock::now();
  std::size_t clockReads_ = 0;  // the loop reads the clock once after each list it got
  std::vector<ipc::SessionInfo> sessions_;
  testing::FakeDaemon daemon_{[this](const ipc::Request&) -> std::optional<ipc::Response> {
    std::lock_guard lock(mu_);
    return ipc::Response{.ok = true, .sessions = sessions_};
  }};
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  asio::thread_pool pool_{1};
  std::shared_ptr<AgentContext> ctx_ = std::make_shared<AgentContext>(io_.get_executor());
  std::string hostID_;
  std::thread thread_;
};

TEST_F(ReportsLoop, SentWhenChangedAndOnceAMinuteOtherwise) {
  EXPECT_EQ(waitReport(1), "[]") << "the first pass sends, also with nothing to report";
  passes();
  EXPECT_EQ(reports().size(), 1u);

  setSessions({{.id = "s1", .shell = "bash", .foregroundApp = "claude"}});
  EXPECT_NE(waitReport(2).find(R"("foregroundApp":"claude")"), std::string::npos);
  setSessions({{.id = "s1", .shell = "bash", .foregroundApp = "codex"}});
  EXPECT_NE(waitReport(3).find(R"("foregroundApp":"codex")"), std::string::npos);
  passes();
  EXPECT_EQ(reports().size(), 3u);

  advance(59s);
  passes();
  EXPECT_EQ(reports().size(), 3u);
  advance(1s);
  EXPECT_NE(waitReport(4).find(R"("id":"s1")"), std::string::npos) << "unchanged, resent at 60 s";

  // A saved launch configuration without a live session is reported as ended.
  sessmeta::SetConfig("gone", {.shell = "pwsh"});
  EXPECT_NE(waitReport(5).find(R"({"id":"gone","shell":"pwsh","lastActivity":0,"ended":true})"),
            std::string::npos);
}

TEST_F(ReportsLoop, FailedSendsAreRetriedAndAnUnlistableDaemonSendsNothing) {
  fake_.Http().Push("/hosts/sessions", fakes::Reply::Json(500, R"({"error":"busy"})"));
  waitReport(1);
  waitReport(2);  // the failure did not count as sent
  passes();
  EXPECT_EQ(reports().size(), 2u);

  daemon_.StopListening();
  // No pass that got a list is left before its decision when the time moves on.
  ASSERT_TRUE(sessiond::testing::Eventually([&] {
    std::lock_guard lock(mu_);
    return daemon_.Serving() == 0 && clockReads_ == daemon_.requests().size();
  }));
  passes();
  advance(2min);
  passes();
  EXPECT_EQ(reports().size(), 2u);
}

}  // namespace
}  // namespace hv::hostd
