#include "internal/sys/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "internal/sys/file.h"
#include "internal/sys/test_env.h"

namespace hv::sys {
namespace {

using testing::TempDir;

std::string sh() {
  return "/bin/sh";
}

// Waits until `path` holds something (a detached child wrote it).
std::string waitForFile(const std::string& path) {
  for (int i = 0; i < 200; ++i) {
    auto text = ReadFile(path);
    if (text && !text->empty() && text->back() == '\n') return *text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

TEST(Spawn, ReportsExitCodesAndSignals) {
  struct Case {
    std::string script;
    int code;
  } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 128 + SIGTERM}};
  for (const auto& c : cases) {
    auto code = SpawnAndWait(sh(), {"-c", c.script});
    ASSERT_TRUE(code) << c.script;
    EXPECT_EQ(*code, c.code) << c.script;
  }
}

TEST(Spawn, MissingProgramIsAnError) {
  auto pid = Spawn("/nonexistent/hv-program", {});
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error(), std::errc::no_such_file_or_directory);
}

TEST(Spawn, OutputGoesToTheGivenDescriptorAppended) {
  TempDir dir;
  std::string log = dir / "out.log";
  { std::ofstream(log) << "before\n"; }
  int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  SpawnOptions options;
  options.outputFd = fd;
  auto code = SpawnAndWait(sh(), {"-c", "echo out; echo err >&2; read x; echo \"in=$x\""}, options);
  close(fd);
  ASSERT_TRUE(code);
  EXPECT_EQ(*ReadFile(log), "before\nout\nerr\nin=\n");
}

TEST(Spawn, ChildHoldsNoInheritedDescriptorAndDefaultSignals) {
  // A descriptor without close-on-exec, as Asio leaves its sockets.
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 3);
  auto code = SpawnAndWait(sh(), {"-c", "test -e /proc/$$/fd/" + std::to_string(fd)});
  close(fd);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1) << "descriptor " << fd << " reached the child";

  TempDir dir;
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  int out = open((dir / "status").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  SpawnOptions options;
  options.outputFd = out;
  // The child itself reads its masks: a shell in between blocks every signal while it starts one.
  code = SpawnAndWait("/bin/grep", {"-E", "^Sig(Ign|Blk)", "/proc/self/status"}, options);
  close(out);
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(code);
  // Signals 32 and up are the C library's own; only the standard ones are checked.
  std::istringstream lines(*ReadFile(dir / "status"));
  std::string name, mask;
  while (lines >> name >> mask) {
    EXPECT_EQ(std::stoull(mask, nullptr, 16) & 0x7fffffffULL, 0U) << name << " " << mask;
  }
}

TEST(Spawn, EnvironmentIsExactlyTheGivenOne) {
  TempDir dir;
  int out = open((dir / "env").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  SpawnOptions options;
  options.outputFd = out;
  options.env = std::vector<std::string>{"ONLY=1"};
  auto code = SpawnAndWait("/usr/bin/env", {}, options);
  close(out);
  ASSERT_TRUE(code);
  EXPECT_EQ(*ReadFile(dir / "env"), "ONLY=1\n");
}

TEST(Spawn, DetachedChildHasItsOwnSessionAndIsReaped) {
  TempDir dir;
  std::string stat = dir / "stat";
  SpawnOptions options;
  options.detached = true;
  auto pid = Spawn(
      sh(), {"-c", "cat /proc/$$/stat > '" + stat + ".tmp'; mv '" + stat + ".tmp' '" + stat + "'"},
      options);
  ASSERT_TRUE(pid);
  std::string text = waitForFile(stat);
  ASSERT_FALSE(text.empty());
  // Fields after the command name: state, ppid, pgrp, session.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string state;
  pid_t ppid = 0, pgrp = 0, session = 0;
  fields >> state >> ppid >> pgrp >> session;
  EXPECT_EQ(session, *pid);
  EXPECT_EQ(pgrp, *pid);
  // Reaped in the background: no zombie stays behind.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = !std::filesystem::exists("/proc/" + std::to_string(*pid));
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone);
}

TEST(ProcessRunning, MatchesOurProgramsByNameInAnyCase) {
  TempDir dir;
  // Longer than the kernel's 15-byte command names.
  std::string exe = dir / "hv-a-rather-long-program-name";
  std::filesystem::copy_file("/bin/sleep", exe);
  auto pid = Spawn(exe, {"30"});
  ASSERT_TRUE(pid);
  EXPECT_TRUE(ProcessRunning("HV-A-Rather-Long-Program-Name.exe"));
  EXPECT_TRUE(ProcessRunning("hv-a-rather-long-program-name"));
  EXPECT_FALSE(ProcessRunning("hv-a-rather-long"));
  EXPECT_FALSE(ProcessRunning(""));
  kill(*pid, SIGKILL);
  ASSERT_TRUE(Wait(*pid));
  EXPECT_FALSE(ProcessRunning("hv-a-rather-long-program-name"));
}

}  // namespace
}  // namespace hv::sys
