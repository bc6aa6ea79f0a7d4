// The hvhostd program itself, copied with its siblings into a temporary folder (a copy, so that
// /proc/self/exe names it), started with an isolated configuration and free loopback ports.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>

#include "hostd/daemon/test_daemon.h"
#include "hostd/front/test_http.h"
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
using sys::testing::TempDir;

std::string freeAddress() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return "127.0.0.1:" + std::to_string(a.local_endpoint().port());
}

bool alive(int pid) {
  return pid > 0 && kill(pid, 0) == 0;
}

// The value of one variable in a process's environment; nullopt when it has none.
std::optional<std::string> environOf(int pid, const std::string& name) {
  auto raw = sys::ReadFile("/proc/" + std::to_string(pid) + "/environ");
  std::istringstream in(raw ? *raw : "");
  for (std::string e; std::getline(in, e, '\0');) {
    if (e.starts_with(name + "=")) return e.substr(name.size() + 1);
  }
  return std::nullopt;
}

class Hostd : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto name : {"bin", "cfg", "home", "run", "web"}) fs::create_directory(root_ / name);
    fs::copy_file(HV_BIN_DIR "/hvhostd", bin("hvhostd"));
    fs::copy_file(HV_BIN_DIR "/hvsession", bin("hvsession"));
    std::ofstream(root_ / "web/index.html") << "front page";
  }
  void TearDown() override {
    for (int pid : started_) {
      if (alive(pid)) kill(pid, SIGKILL);
      int status;
      waitpid(pid, &status, 0);
    }
    if (int d = daemonPid(); alive(d)) kill(d, SIGKILL);
  }

  std::string bin(const std::string& name) const { return root_ / ("bin/" + name); }
  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> e = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + (root_ / "home"),
                                  "XDG_CONFIG_HOME=" + (root_ / "cfg"),
                                  "XDG_RUNTIME_DIR=" + (root_ / "run"),
                                  "HARVELIN_CONTROL_ADDR=" + controlAddr_};
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }
  std::vector<std::string> localArgs() const {
    return {"-controld",   "",     "-sessiond",  sessiondAddr_, "-addr",
            "127.0.0.1:0", "-web", root_ / "web"};
  }
  int start(std::vector<std::string> args, std::vector<std::string> extraEnv = {}) {
    sys::SpawnOptions o;
    o.env = env(extraEnv);
    o.outputFd = open((root_ / "out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    auto pid = sys::Spawn(bin("hvhostd"), args, o);
    close(o.outputFd);
    EXPECT_TRUE(pid);
    started_.push_back(*pid);
    return *pid;
  }
  // Waits for the process to end: its exit code, or -1 after `limit`.
  int waitExit(int pid, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        std::erase(started_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  std::string log() const {
    auto t = sys::ReadFile(bin("host.log"));
    return t ? *t : "";
  }
  // Waits until the log holds `text` after position `from`.
  bool waitLog(const std::string& text, std::size_t from = 0,
               std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      std::string l = log();
      if (l.size() > from && l.find(text, from) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The front port of the last "listening" line.
  int frontPort() const {
    std::smatch m;
    std::string l = log();
    std::regex re("harvelin \\(front\\) listening on http://0\\.0\\.0\\.0:([0-9]+)  sessiond=");
    int port = 0;
    for (auto it = std::sregex_iterator(l.begin(), l.end(), re); it != std::sregex_iterator();
         ++it) {
      port = std::stoi((*it)[1]);
    }
    return port;
  }
  int daemonPid() const {
    std::string l = log();
    auto at = l.rfind("spawned sessiond pid=");
    return at == std::string::npos ? 0 : std::stoi(l.substr(at + 21));
  }
  std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(frontPort()) + target;
  }

  TempDir root_;
  std::string sessiondAddr_ = freeAddress();
  std::string controlAddr_ = freeAddress();
  std::vector<int> started_;
};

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
