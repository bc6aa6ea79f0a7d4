// Starts sessions the way the session daemon does: the command line split by the Windows rules,
// executed directly on a new pseudo-terminal with exactly the built environment.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "internal/sessmeta/sessmeta.h"
#include "internal/shells/shells.h"
#include "internal/sys/cmdline.h"
#include "internal/sys/test_env.h"

namespace hv::shells {
namespace {

using Env = sys::testing::ScopedEnv;

class PtySession {
 public:
  PtySession(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    std::string slave = ::ptsname(master_);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      int fd = ::open(slave.c_str(), O_RDWR);
      if (fd < 0) ::_exit(126);
      ::ioctl(fd, TIOCSCTTY, 0);
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      if (fd > 2) ::close(fd);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~PtySession() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool started() const { return pid_ > 0; }

  void send(std::string_view text) {
    ASSERT_EQ(::write(master_, text.data(), text.size()), ssize_t(text.size()));
  }

  // Reads until `marker` has appeared in the output; false after 15 s without it.
  bool waitFor(std::string_view marker) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (output_.find(marker) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      output_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  const std::string& output() const { return output_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::string output_;
};

class SessionRunTest : public ::testing::TestWithParam<std::string> {
 protected:
  SessionRunTest() {
    ::mkdir((root_ / "home").c_str(), 0700);
    ::mkdir((root_ / "run").c_str(), 0700);
  }
  std::string home() const { return root_ / "home"; }

  sys::testing::TempDir root_;
  Env home_{"HOME", home()};
  Env runtime_{"XDG_RUNTIME_DIR", root_ / "run"};
  Env shellVar_{"SHELL", "/bin/sh"};
};

// The configuration a client sends for a new session starts in its folder, runs bootstrap and
// launch, and leaves an interactive shell; the script holding them is gone.
TEST_P(SessionRunTest, StartsInFolderRunsCommandsStaysInteractive) {
  const std::string& shell = GetParam();
  if (PickShell(shell, "").empty()) GTEST_SKIP() << shell << " is not installed";
  std::string folder = home() + "/it's a dir";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::ofstream(home() + "/.bashrc") << "export FROM_RC=7\n";

  sessmeta::Config config = sessmeta::DecodeConfig(
      R"({"cwd":"~/it's a dir","bootstrap":"export A=1\nalias hi='echo HI$((2+3))'","launch":"echo A=$A"})");
  config.shell = shell;
  LocalLaunch l = ResolveLocalLaunch(config);
  EXPECT_EQ(l.shell, shell);
  EXPECT_EQ(l.resolved.cwd, folder);
  auto args = sys::SplitWindowsCommandLine(l.resolved.cmdLine);
  ASSERT_GE(args.size(), 2u) << l.resolved.cmdLine;
  std::string script = shell == "bash" ? args.at(2) : args.at(1);
  ASSERT_TRUE(std::filesystem::exists(script));

  PtySession s(args, l.resolved.env);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitFor("A=1\r\n")) << s.output();
  // Markers are computed by the shell, so the echo of the typed line does not match them.
  s.send("pwd; case $- in *i*) echo INTER$((40+2));; esac\n");
  ASSERT_TRUE(s.waitFor("INTER42")) << s.output();
  EXPECT_NE(s.output().find(folder + "\r\n"), std::string::npos) << s.output();
  EXPECT_FALSE(std::filesystem::exists(script));
  if (shell == "bash") {
    // bash keeps what the user's rc file and the bootstrap defined.
    s.send("echo RC=$((FROM_RC*6)); hi\n");
    ASSERT_TRUE(s.waitFor("HI5")) << s.output();
    EXPECT_NE(s.output().find("RC=42"), std::string::npos) << s.output();
  }
  s.send("echo A$((1+1))=$A\n");
  EXPECT_TRUE(s.waitFor("A2=1")) << s.output();
}

INSTANTIATE_TEST_SUITE_P(Shells, SessionRunTest, ::testing::Values("bash", "sh", "dash", "zsh"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace hv::shells
