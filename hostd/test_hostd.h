// Test helper: the hvhostd program itself, copied with its siblings into a temporary folder (a
// copy, so that /proc/self/exe names it), started with an isolated configuration and free
// loopback ports, and its log read back.
#pragma once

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

#include "internal/sys/file.h"
#include "internal/sys/spawn.h"
#include "internal/sys/test_env.h"

namespace hv::hostd::testing {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sys::testing::TempDir;

inline bool alive(int pid) {
  return pid > 0 && kill(pid, 0) == 0;
}

// The value of one variable in a process's environment; nullopt when it has none.
inline std::optional<std::string> environOf(int pid, const std::string& name) {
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
  std::string sessiondAddr_ = sys::testing::UnusedLoopbackAddress();
  std::string controlAddr_ = sys::testing::UnusedLoopbackAddress();
  std::vector<int> started_;
};

}  // namespace hv::hostd::testing
