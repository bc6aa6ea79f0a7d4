// The hvhostd program itself in its three modes, with the real hvsession beside it.
#include "hostd/daemon/test_daemon.h"
#include "hostd/front/test_http.h"
#include "hostd/test_hostd.h"
#include "internal/ipc/blocking_client.h"
#include "internal/sys/file.h"
#include "internal/sys/spawn.h"
#include "internal/sys/test_env.h"
#include "internal/sys/test_stub.h"
#include "tests/fakes/controld/fake_controld.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::alive;
using testing::environOf;
using testing::Hostd;

TEST_F(Hostd, VersionFlagComesFirst) {
  int pid = start({"-addr", "not-an-address", "--hvversion"});
  EXPECT_EQ(waitExit(pid), 0);
  EXPECT_EQ(*sys::ReadFile(root_ / "out"), "hvhostd 1.0.3 (10311)\n");
  EXPECT_FALSE(fs::exists(bin("host.log")));
}

TEST_F(Hostd, FatalStartErrorsExitWithOne) {
  asio::io_context io;
  asio::ip::tcp::acceptor busy(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string busyAddr = "127.0.0.1:" + std::to_string(busy.local_endpoint().port());
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"-addr", "127.0.0.1:99999"}, "listen 127.0.0.1:99999: invalid port"},
      {{"-addr", "127.0.0.1:http"}, "listen 127.0.0.1:http: invalid port"},
      {{"-addr", "127.0.0.1"}, "listen 127.0.0.1: missing port in address"},
      {{"-addr", busyAddr}, "listen " + busyAddr + ": Address already in use"},
      {{"-relay", "ws://127.0.0.1:1"}, "-host-id is required with -relay"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-controld", "", "-spawn-sessiond=false", "-addr",
                                     "127.0.0.1:0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::size_t mark = log().size();
    EXPECT_EQ(waitExit(start(args)), 1) << c.line;
    EXPECT_NE(log().find(c.line + "\n", mark), std::string::npos) << log();
    EXPECT_EQ(log().find("listening on", mark), std::string::npos) << c.line;
  }
}

TEST_F(Hostd, LocalModeDaemonOutlivesTheHostAndIsFoundAgain) {
  int first = start(localArgs(), {"HARVELIN_PASSWORD=hunter2", "HARVELIN_AUTH_KEY=ak-secret"});
  ASSERT_TRUE(waitLog("harvelin (front) listening on")) << log();
  EXPECT_NE(log().find("sessiond is up"), std::string::npos) << log();
  EXPECT_NE(log().find("  sessiond=" + sessiondAddr_ + "\n"), std::string::npos) << log();
  auto health = testing::Fetch(url("/healthz"));
  EXPECT_EQ(health.body, "ok");
  EXPECT_EQ(testing::Fetch(url("/")).body, "front page");

  // The token in use is the stored one, handed to the daemon; the secrets are not.
  const int daemon = daemonPid();
  ASSERT_TRUE(alive(daemon));
  auto stored = sys::ReadFile(root_ / "cfg/harvelin/conn-token.txt");
  ASSERT_TRUE(stored);
  EXPECT_EQ(environOf(daemon, "HARVELIN_TOKEN"), std::string(sys::TrimSpace(*stored)));
  EXPECT_EQ(environOf(daemon, "HARVELIN_PASSWORD"), std::nullopt);
  EXPECT_EQ(environOf(daemon, "HARVELIN_AUTH_KEY"), std::nullopt);
  EXPECT_NE(getpgid(daemon), getpgid(first));

  kill(first, SIGKILL);
  EXPECT_EQ(waitExit(first), 128 + SIGKILL);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(alive(daemon)) << "the daemon (and its sessions) outlive the host agent";

  const std::size_t mark = log().size();
  int second = start(localArgs());
  ASSERT_TRUE(waitLog("harvelin (front) listening on", mark)) << log();
  EXPECT_NE(log().find("sessiond already up at " + sessiondAddr_ + " (proto v1)", mark),
            std::string::npos)
      << log();

  // SIGTERM: the front server stops, the tray closes, and its exit shuts the daemon down.
  auto t0 = std::chrono::steady_clock::now();
  kill(second, SIGTERM);
  EXPECT_EQ(waitExit(second), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_NE(log().find("tray exited; front shutting down", mark), std::string::npos);
  for (int i = 0; i < 100 && alive(daemon); ++i) std::this_thread::sleep_for(20ms);
  int status;
  waitpid(daemon, &status, WNOHANG);
  EXPECT_FALSE(alive(daemon) && fs::exists("/proc/" + std::to_string(daemon) + "/cmdline") &&
               !sys::ReadFile("/proc/" + std::to_string(daemon) + "/cmdline")->empty());
}

TEST_F(Hostd, AdoptsTheConnectTokenOfAnEarlierInstallation) {
  std::ofstream(bin("conn-token.txt")) << "kx-legacy\n";
  fs::permissions(bin("conn-token.txt"), fs::perms(0600));
  std::vector<std::string> args = localArgs();
  args.push_back("-spawn-sessiond=false");
  int pid = start(args);
  ASSERT_TRUE(waitLog("harvelin (front) listening on")) << log();
  EXPECT_EQ(*sys::ReadFile(root_ / "cfg/harvelin/conn-token.txt"), "kx-legacy\n");
  EXPECT_EQ(testing::Fetch(url("/kill?token=kx-legacy")).body, "missing session\n");
  EXPECT_EQ(log().find("spawned sessiond"), std::string::npos);
  kill(pid, SIGINT);
  EXPECT_EQ(waitExit(pid), 0);
}

TEST_F(Hostd, WithoutAKeyTheSignInWindowTakesOver) {
  fakes::FakeControld fake;
  sys::testing::WriteRecordingStub(bin("hvlogin"), root_ / "record");
  int pid = start({"-controld", fake.URL(), "-sessiond", sessiondAddr_, "-addr", "127.0.0.1:0"});
  EXPECT_EQ(waitExit(pid), 0);
  for (int i = 0; i < 200 && !fs::exists(root_ / "record"); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(*sys::ReadFile(root_ / "record"), "-caller\n" + bin("hvhostd") + "\n--\n");
  EXPECT_EQ(log().find("harvelin (front) listening"), std::string::npos);
}

TEST_F(Hostd, OneHostPerControlPortAndRecheckAuth) {
  fakes::FakeControld fake;
  testing::FakeDaemon daemon([](const ipc::Request&) { return ipc::Response{.ok = true}; });
  const std::vector<std::string> args = {"-controld",      fake.URL(), "-sessiond",
                                         daemon.address(), "-addr",    "127.0.0.1:0"};
  const std::vector<std::string> extra = {"HARVELIN_TOKEN= kx-given",
                                          "HARVELIN_AUTH_KEY=ak-from-env"};
  int first = start(args, extra);
  ASSERT_TRUE(waitLog("harvelin (front) listening on")) << log();
  EXPECT_EQ(*sys::ReadFile(root_ / "cfg/harvelin/auth-key.txt"), "ak-from-env\n");
  EXPECT_FALSE(fs::exists(root_ / "cfg/harvelin/conn-token.txt")) << "the given token is kept";

  const std::size_t mark = log().size();
  int second = start(args, extra);
  EXPECT_EQ(waitExit(second), 0);
  EXPECT_NE(log().find("controld: another Harvelin host is already running (control port " +
                           controlAddr_ + " busy) — exiting",
                       mark),
            std::string::npos)
      << log();
  ASSERT_TRUE(alive(first));

  const std::string recheck = "http://" + controlAddr_ + "/recheck-auth";
  EXPECT_EQ(testing::Fetch(recheck, {{"Authorization", "Bearer kx-given"}}).status, 401)
      << "the token is used untrimmed";
  auto kept = testing::Fetch(recheck, {{"Authorization", "Bearer  kx-given"}});
  EXPECT_EQ(kept.status, 200);
  EXPECT_EQ(kept.body, "ok");

  // The sign-in window removed the key: sign out, end every session, end the process.
  fs::remove(root_ / "cfg/harvelin/auth-key.txt");
  auto gone = testing::Fetch(recheck, {{"Authorization", "Bearer  kx-given"}});
  EXPECT_EQ(gone.status, 0) << "no answer";
  EXPECT_EQ(waitExit(first), 0);
  auto reqs = daemon.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back().op, "shutdown");
  EXPECT_EQ(reqs.back().token, " kx-given");
}

TEST_F(Hostd, ForegroundApplicationOfARealSession) {
  fs::copy_file("/bin/sleep", bin("claude"));
  fs::create_directories(root_ / "tools/claude-code");
  std::ofstream(root_ / "tools/claude-code/cli.py") << "import time\ntime.sleep(300)\n";
  int pid = start(localArgs());
  ASSERT_TRUE(waitLog("harvelin (front) listening on")) << log();
  const std::string token(sys::TrimSpace(*sys::ReadFile(root_ / "cfg/harvelin/conn-token.txt")));

  auto open = [&](const std::string& cmdLine) {
    auto conn = ipc::BlockingConn::Dial(sessiondAddr_);
    EXPECT_TRUE(conn);
    auto r =
        (*conn)->Call({.op = "attach", .token = token, .cols = 80, .rows = 24, .cmdLine = cmdLine});
    EXPECT_TRUE(r && r->ok);
    (*conn)->Close();
    return r ? r->id : "";
  };
  // A program named claude, and an interpreter running a script whose path names the tool (the
  // daemon's own detector, which reads no command lines, would say "python3").
  // Each runs below a shell, as a user would start it.
  auto inShell = [](const std::string& command) { return "/bin/sh -c \"" + command + "; true\""; };
  const std::string direct = open(inShell(bin("claude") + " 300"));
  const std::string script =
      open(inShell("/usr/bin/python3 " + (root_ / "tools/claude-code/cli.py")));
  std::map<std::string, std::string> apps;
  for (int i = 0; i < 100; ++i) {
    auto conn = ipc::BlockingConn::Dial(sessiondAddr_);
    auto list = (*conn)->Call({.op = "list", .token = token});
    for (const auto& s : list->sessions) apps[s.id] = s.foregroundApp;
    if (apps[direct] == "claude" && apps[script] == "claude") break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(apps[direct], "claude");
  EXPECT_EQ(apps[script], "claude");
  kill(pid, SIGTERM);
  EXPECT_EQ(waitExit(pid), 0);
}

}  // namespace
}  // namespace hv::hostd
