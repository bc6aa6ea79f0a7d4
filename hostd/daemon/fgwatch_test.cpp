#include "hostd/daemon/fgwatch.h"

#include <atomic>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "hostd/daemon/test_daemon.h"
#include "internal/co/coro.h"
#include "internal/sys/test_env.h"
#include "internal/sys/test_log.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
using sys::testing::LogCapture;
using testing::FakeDaemon;

// A daemon whose session list and answers the test changes between passes.
struct Scripted {
  std::mutex mu;
  std::vector<ipc::SessionInfo> sessions;
  bool listFails = false;
  bool knowsSetForeground = true;
  bool reportFails = false;

  std::optional<ipc::Response> answer(const ipc::Request& r) {
    std::lock_guard lock(mu);
    if (r.op == "list") {
      if (listFails) return std::nullopt;
      return ipc::Response{.ok = true, .sessions = sessions};
    }
    if (r.op == "set-foreground") {
      if (!knowsSetForeground) return ipc::Response{.error = "unknown op"};
      if (reportFails) return ipc::Response{.error = "not found"};
      return ipc::Response{.ok = true};
    }
    return ipc::Response{.error = "unknown op"};
  }
};

class FgWatch : public ::testing::Test {
 protected:
  // The set-foreground reports since the last call, as "id=app".
  std::vector<std::string> reports() {
    std::vector<std::string> out;
    auto all = daemon_.requests();
    for (std::size_t i = seen_; i < all.size(); ++i) {
      if (all[i].op != "set-foreground") continue;
      EXPECT_EQ(all[i].token, "kx-fg");
      out.push_back(all[i].id + "=" + all[i].app);
    }
    seen_ = all.size();
    return out;
  }
  bool pass() { return co::RunBlocking(io_, watcher_.pass()); }

  Scripted script_;
  FakeDaemon daemon_{[this](const ipc::Request& r) { return script_.answer(r); }};
  std::map<int, std::string> apps_;  // what detection finds per pid
  ForegroundWatcher watcher_{
      daemon_.address(),
      "kx-fg",
      [this](int pid) -> asio::awaitable<std::string> { co_return apps_[pid]; },
      {std::chrono::milliseconds(10), {std::chrono::seconds(2), std::chrono::milliseconds(100)}}};
  asio::io_context io_;
  std::size_t seen_ = 0;
  LogCapture log_;
};

TEST_F(FgWatch, ReportsFirstSightAndChangesOnly) {
  script_.sessions = {{.id = "a", .fgPid = 10}, {.id = "b", .fgPid = 20}, {.id = "c"}};
  apps_[20] = "claude";
  ASSERT_TRUE(pass());
  EXPECT_EQ(reports(), (std::vector<std::string>{"a=", "b=claude"}));
  auto first = daemon_.requests();
  EXPECT_EQ(ipc::Encode(first[1]).find("\"app\""), std::string::npos)
      << "an empty application is left out";

  ASSERT_TRUE(pass());
  EXPECT_TRUE(reports().empty()) << "nothing changed";

  apps_[10] = "python3";
  ASSERT_TRUE(pass());
  EXPECT_EQ(reports(), (std::vector<std::string>{"a=python3"}));

  // A session that left the list is forgotten, and reported anew when it comes back.
  script_.sessions = {{.id = "a", .fgPid = 10}};
  ASSERT_TRUE(pass());
  EXPECT_TRUE(reports().empty());
  script_.sessions = {{.id = "a", .fgPid = 10}, {.id = "b", .fgPid = 20}};
  ASSERT_TRUE(pass());
  EXPECT_EQ(reports(), (std::vector<std::string>{"b=claude"}));
}

TEST_F(FgWatch, FailedReportIsRetried) {
  script_.sessions = {{.id = "a", .fgPid = 10}};
  apps_[10] = "vim";
  script_.reportFails = true;
  ASSERT_TRUE(pass());
  script_.reportFails = false;
  ASSERT_TRUE(pass());
  EXPECT_EQ(reports(), (std::vector<std::string>{"a=vim", "a=vim"}));
  ASSERT_TRUE(pass());
  EXPECT_TRUE(reports().empty());
}

TEST_F(FgWatch, ListOutageIsLoggedOnceAndKeepsWhatWasReported) {
  script_.sessions = {{.id = "a", .fgPid = 10}};
  apps_[10] = "codex";
  ASSERT_TRUE(pass());
  EXPECT_EQ(reports().size(), 1U);
  script_.listFails = true;
  ASSERT_TRUE(pass());
  ASSERT_TRUE(pass());
  script_.listFails = false;
  ASSERT_TRUE(pass());
  EXPECT_TRUE(reports().empty()) << "unchanged application not reported again";
  const std::string log = log_.text();
  auto first = log.find("fgwatch: session list unavailable: ");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("(quiet until it recovers)"), std::string::npos) << log;
  EXPECT_EQ(log.find("fgwatch: session list unavailable", first + 1), std::string::npos) << log;
}

TEST_F(FgWatch, DaemonWithoutSetForegroundEndsTheWatcher) {
  script_.sessions = {{.id = "a", .fgPid = 10}, {.id = "b", .fgPid = 20}};
  script_.knowsSetForeground = false;
  co::RunBlocking(io_, watcher_.foregroundWatchLoop());  // returns by itself
  EXPECT_EQ(reports().size(), 1U) << "one attempt, then silence";
  EXPECT_TRUE(
      log_.has("fgwatch: daemon predates set-foreground — leaving detection to its "
               "built-in fallback"))
      << log_.text();
}

}  // namespace
}  // namespace hv::hostd
