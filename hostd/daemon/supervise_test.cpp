#include "hostd/daemon/supervise.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>

#include "hostd/daemon/test_daemon.h"
#include "internal/co/coro.h"
#include "internal/ipc/blocking_client.h"
#include "internal/sys/file.h"
#include "internal/sys/spawn.h"
#include "internal/sys/test_env.h"
#include "internal/sys/test_log.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using sys::testing::LogCapture;
using sys::testing::ScopedEnv;
using sys::testing::TempDir;
using testing::FakeDaemon;

constexpr char kToken[] = "kx-supervise-test-token";

std::vector<std::string> cmdline(int pid) {
  auto raw = sys::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> out;
  std::istringstream in(raw ? *raw : "");
  for (std::string a; std::getline(in, a, '\0');) out.push_back(a);
  return out;
}

int pidFromLog(const std::string& log) {
  auto at = log.find("spawned sessiond pid=");
  return at == std::string::npos ? 0 : std::stoi(log.substr(at + 21));
}

// The socket inodes a process holds.
std::set<std::string> socketsOf(int pid) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    auto target = fs::read_symlink(e.path(), ec).string();
    if (target.starts_with("socket:")) out.insert(target);
  }
  return out;
}

class Supervise : public ::testing::Test {
 protected:
  void TearDown() override {
    // Whatever daemon a test left behind.
    co::RunBlocking(io_, sendShutdown(address_, kToken));
  }
  SuperviseTimings quick() const {
    SuperviseTimings t;
    t.pollSleep = std::chrono::milliseconds(20);
    t.polls = 100;
    return t;
  }
  void installDaemon(const std::string& name = "hvsession") {
    fs::copy_file(HV_BIN_DIR "/hvsession", dir_ / name);
  }
  SessiondSupervisor supervisor(const std::string& address) {
    return SessiondSupervisor(address, kToken, dir_ / "hvhostd", pool_.get_executor(), quick());
  }
  void ensure(SessiondSupervisor& s) { co::RunBlocking(io_, s.ensureSessiond()); }

  TempDir dir_;
  ScopedEnv token_{"HARVELIN_TOKEN", kToken};
  std::string address_ = sys::testing::UnusedLoopbackAddress();
  asio::io_context io_;
  asio::thread_pool pool_{1};
  LogCapture log_;
};

TEST_F(Supervise, StartsTheDaemonBesideUsDetachedAndFindsItAgain) {
  installDaemon();
  // A listener without close-on-exec, as Asio leaves them: the daemon must not inherit it.
  asio::ip::tcp::acceptor held(io_, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string heldInode = [&] {
    struct stat st {};
    fstat(held.native_handle(), &st);
    return "socket:[" + std::to_string(st.st_ino) + "]";
  }();

  auto s = supervisor(address_);
  ensure(s);
  const std::string log = log_.text();
  const int pid = pidFromLog(log);
  ASSERT_GT(pid, 0) << log;
  EXPECT_TRUE(log_.has("spawned sessiond pid=" + std::to_string(pid) + " (log: " + dir_.path() +
                       "/sessiond.log)"))
      << log;
  EXPECT_TRUE(log_.has("sessiond is up")) << log;
  EXPECT_EQ(cmdline(pid), (std::vector<std::string>{dir_ / "hvsession", "-addr", address_}));
  EXPECT_EQ(getsid(pid), pid) << "the daemon has a session of its own";
  EXPECT_FALSE(socketsOf(pid).contains(heldInode));
  // The daemon answers as soon as it listens and writes its line just after.
  const auto daemonLogged = [&] {
    return sys::ReadFile(dir_ / "sessiond.log")->find("listening on " + address_) !=
           std::string::npos;
  };
  for (int i = 0; i < 200 && !daemonLogged(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(daemonLogged());

  auto again = supervisor(address_);
  ensure(again);
  EXPECT_TRUE(log_.has("sessiond already up at " + address_ + " (proto v1)")) << log_.text();
  EXPECT_EQ(log_.text().find("spawned sessiond", log.size()), std::string::npos);
}

TEST_F(Supervise, MissingDaemonProgramIsReported) {
  auto s = supervisor(address_);
  ensure(s);
  EXPECT_TRUE(
      log_.has("sessiond binary not found at " + dir_.path() + "/hvsession — start it manually"))
      << log_.text();
}

TEST_F(Supervise, IncompatibleDaemonIsShutDownAndReplaced) {
  installDaemon();
  FakeDaemon* fake = nullptr;
  FakeDaemon old([&](const ipc::Request& r) -> std::optional<ipc::Response> {
    if (r.op == "shutdown") fake->StopListening();
    return ipc::Response{.ok = true, .protoVersion = 2};
  });
  fake = &old;
  address_ = old.address();
  auto s = supervisor(address_);
  ensure(s);
  EXPECT_EQ(old.ops(), (std::vector<std::string>{"hello", "shutdown"}));
  EXPECT_TRUE(log_.has("sessiond proto v2 != front v1 — restarting the daemon (incompatible)"))
      << log_.text();
  EXPECT_TRUE(log_.has("sessiond is up")) << log_.text();
  auto hello = co::RunBlocking(io_, sessiondHello(address_, kToken));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->protoVersion, 1);
}

TEST_F(Supervise, DaemonRefusingOurTokenIsReportedNotRestarted) {
  installDaemon();
  FakeDaemon other([](const ipc::Request&) -> std::optional<ipc::Response> {
    return ipc::Response{.error = "unauthorized"};
  });
  address_ = other.address();
  auto s = supervisor(address_);
  ensure(s);
  EXPECT_EQ(other.ops(), (std::vector<std::string>{"hello"}));
  EXPECT_TRUE(log_.has("sessiond at " + address_ + " refused hello: unauthorized")) << log_.text();
  EXPECT_EQ(log_.text().find("spawned"), std::string::npos);
}

TEST_F(Supervise, StaleTest) {
  std::ofstream(dir_ / "hvsession") << "daemon build";
  const std::string hash = sys::FileSHA256(dir_ / "hvsession");
  ASSERT_EQ(hash.size(), 64U);
  auto s = supervisor(address_);
  EXPECT_TRUE(s.daemonStale(0, ""));
  EXPECT_TRUE(s.daemonStale(10310, ""));
  EXPECT_FALSE(s.daemonStale(10311, ""));
  EXPECT_FALSE(s.daemonStale(0, hash));
  EXPECT_TRUE(s.daemonStale(0, std::string(64, '0')));
  fs::remove(dir_ / "hvsession");
  EXPECT_FALSE(s.daemonStale(0, std::string(64, '0'))) << "nothing on disk to compare with";
  EXPECT_EQ(sys::FileSHA256(""), "");
}

TEST_F(Supervise, StaleDaemonIsReplacedOnlyWhenIdle) {
  installDaemon();
  // The running daemon is an older build: the same program with other bytes.
  fs::create_directory(dir_ / "old");
  fs::copy_file(HV_BIN_DIR "/hvsession", dir_ / "old/hvsession");
  std::ofstream(dir_ / "old/hvsession", std::ios::app) << "older";
  sys::SpawnOptions detached;
  detached.detached = true;
  auto oldPid = sys::Spawn(dir_ / "old/hvsession", {"-addr", address_}, detached);
  ASSERT_TRUE(oldPid);
  auto s = supervisor(address_);
  for (int i = 0; i < 100 && !co::RunBlocking(io_, dialable(address_, std::chrono::seconds(1)));
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // In use: left alone.
  auto conn = ipc::BlockingConn::Dial(address_);
  ASSERT_TRUE(conn);
  auto attached = (*conn)->Call(
      {.op = "attach", .token = kToken, .cols = 80, .rows = 24, .cmdLine = "sleep 60"});
  ASSERT_TRUE(attached && attached->ok);
  (*conn)->Close();
  co::RunBlocking(io_, s.restartStaleDaemonIfIdle());
  EXPECT_EQ(kill(*oldPid, 0), 0) << "a daemon with a session was restarted";
  EXPECT_EQ(log_.text().find("restarting it"), std::string::npos);

  // Idle: replaced by the program on disk.
  ipc::Request killIt{.op = "kill", .token = kToken, .id = attached->id};
  ASSERT_TRUE(co::RunBlocking(io_, dialIPC(address_, killIt)));
  for (int i = 0; i < 100; ++i) {
    auto left = co::RunBlocking(io_, queryList(address_, kToken));
    if (left && left->empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  co::RunBlocking(io_, s.restartStaleDaemonIfIdle());
  EXPECT_TRUE(
      log_.has("running daemon differs from the on-disk binary and no live sessions — "
               "restarting it to pick up daemon changes"))
      << log_.text();
  auto hello = co::RunBlocking(io_, sessiondHello(address_, kToken));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->binHash, sys::FileSHA256(dir_ / "hvsession"));
  EXPECT_EQ(log_.text().find("still stale"), std::string::npos);
}

TEST_F(Supervise, StillStaleAfterARestartGivesUp) {
  std::ofstream(dir_ / "hvsession") << "not the running build";
  // A daemon that reports another build and ignores the shutdown.
  FakeDaemon stubborn([](const ipc::Request&) -> std::optional<ipc::Response> {
    return ipc::Response{.ok = true, .protoVersion = 1, .binHash = std::string(64, 'a')};
  });
  address_ = stubborn.address();
  SuperviseTimings t = quick();
  t.polls = 3;
  SessiondSupervisor s(address_, kToken, dir_ / "hvhostd", pool_.get_executor(), t);
  co::RunBlocking(io_, s.restartStaleDaemonIfIdle());
  EXPECT_EQ(stubborn.ops(),
            (std::vector<std::string>{"hello", "list", "shutdown", "hello", "hello"}));
  EXPECT_TRUE(
      log_.has("daemon still stale after restart — on-disk binary unchanged "
               "(reinstall/reboot pending); pausing auto-restart"))
      << log_.text();
  co::RunBlocking(io_, s.restartStaleDaemonIfIdle());
  EXPECT_EQ(stubborn.ops().size(), 5U) << "gave up for good";
}

}  // namespace
}  // namespace hv::hostd
