#include "internal/session/pty_linux.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "internal/co/coro.h"

namespace hv::session {
namespace {

const PtyHost kHost{"/usr/bin:/bin", "/bin/sh"};

std::unique_ptr<PtyProcess> start(asio::io_context& io, std::string cmdLine,
                                  std::vector<std::string> env = {"PATH=/usr/bin:/bin"},
                                  int cols = 0, int rows = 0, PtyTimings timings = {}) {
  auto p = PtyProcess::Start(io.get_executor(), {cols, rows, std::move(cmdLine), std::move(env)},
                             kHost, timings);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message());
  return p ? std::move(*p) : nullptr;
}

// Reads until the pty reports an error (the shell side closed).
std::string readAll(asio::io_context& io, Pty& pty) {
  return co::RunBlocking(io, [&]() -> asio::awaitable<std::string> {
    std::string out;
    char buf[8192];
    while (true) {
      auto n = co_await pty.Read(asio::buffer(buf));
      if (!n) break;
      out.append(buf, *n);
    }
    co_return out;
  }());
}

// Reads until `want` has appeared.
std::string readUntil(asio::io_context& io, Pty& pty, std::string_view want) {
  return co::RunBlocking(io, [&]() -> asio::awaitable<std::string> {
    std::string out;
    char buf[8192];
    while (out.find(want) == std::string::npos) {
      auto n = co_await pty.Read(asio::buffer(buf));
      if (!n) break;
      out.append(buf, *n);
    }
    co_return out;
  }());
}

bool waitGone(asio::io_context& io, pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    io.restart();
    io.run_for(std::chrono::milliseconds(20));
    if (!std::filesystem::exists("/proc/" + std::to_string(pid))) return true;
  }
  return false;
}

TEST(PtyProcess, ChildGetsExactlyItsEnvironmentAndNothingInherited) {
  // Things a shell must not inherit: an open descriptor, an ignored and a blocked signal.
  int leak = dup(0);
  ASSERT_GE(leak, 3);
  signal(SIGUSR2, SIG_IGN);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, nullptr);

  asio::io_context io;
  auto pty = start(io,
                   "sh -c \"env; ls /proc/self/fd | tr '\\n' ' '; echo; "
                   "grep -E '^Sig(Ign|Blk)' /proc/self/status\"",
                   {"PATH=/usr/bin:/bin", "HV_A=1"});
  ASSERT_TRUE(pty);
  auto out = readAll(io, *pty);
  pthread_sigmask(SIG_UNBLOCK, &block, nullptr);
  signal(SIGUSR2, SIG_DFL);
  close(leak);

  std::string env = out.substr(0, out.find("0 1 2"));
  // sh adds PWD (and may add SHLVL or _); nothing of the test's own environment arrives.
  EXPECT_NE(env.find("PATH=/usr/bin:/bin\r\n"), std::string::npos) << out;
  EXPECT_NE(env.find("HV_A=1\r\n"), std::string::npos) << out;
  EXPECT_EQ(env.find("HOME="), std::string::npos) << out;
  EXPECT_NE(out.find("0 1 2 3 \r\n"), std::string::npos) << out;  // 3: the folder ls reads
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
  EXPECT_NE(out.find("SigIgn:\t0000000000000000"), std::string::npos) << out;
}

TEST(PtyProcess, ShellOwnsTheTerminalAtTheRequestedSize) {
  asio::io_context io;
  auto pty = start(io, "sh", {"PATH=/usr/bin:/bin", "PS1=$ "});
  ASSERT_TRUE(pty);
  co::RunBlocking(io, pty->Write("stty size; echo E''ND\n"));
  auto out = readUntil(io, *pty, "END\r\n");
  EXPECT_NE(out.find("30 120\r\n"), std::string::npos) << out;  // 0 x 0 became 120 x 30
  // /proc/<pid>/stat after the name: state ppid pgrp session tty_nr tpgid. The shell leads its
  // own session, has the pty as controlling terminal and is its foreground group.
  std::ifstream stat("/proc/" + std::to_string(pty->Pid()) + "/stat");
  std::string line((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string state;
  long ppid, pgrp, session, ttyNr, tpgid;
  fields >> state >> ppid >> pgrp >> session >> ttyNr >> tpgid;
  EXPECT_EQ(session, pty->Pid());
  EXPECT_EQ(pgrp, pty->Pid());
  EXPECT_NE(ttyNr, 0);
  EXPECT_EQ(tpgid, pty->Pid());

  pty->Resize(100, 40);
  co::RunBlocking(io, pty->Write("stty size\n"));
  EXPECT_NE(readUntil(io, *pty, "40 100").find("40 100"), std::string::npos);
  co::RunBlocking(io, pty->Write("exit\n"));
  readAll(io, *pty);
  EXPECT_TRUE(waitGone(io, pty->Pid(), std::chrono::seconds(5)));  // reaped: no zombie left
}

TEST(PtyProcess, FinalOutputIsReadBeforeTheEnd) {
  asio::io_context io;
  auto pty = start(io, "sh -c \"printf bye\"");
  ASSERT_TRUE(pty);
  EXPECT_EQ(readAll(io, *pty), "bye");
}

TEST(PtyProcess, CloseEndsAPendingReadAndHangsUpTheShell) {
  asio::io_context io;
  auto pty = start(io, "cat");
  ASSERT_TRUE(pty);
  const pid_t pid = pty->Pid();
  bool ended = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        char buf[64];
        for (;;) {
          auto n = co_await pty->Read(asio::buffer(buf));
          if (!n) break;
        }
        ended = true;
      },
      asio::detached);
  io.run_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(ended);
  pty->Close();
  pty->Close();
  io.restart();
  io.run_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(ended);
  EXPECT_TRUE(waitGone(io, pid, std::chrono::seconds(5)));
}

TEST(PtyProcess, ShellIgnoringHangupIsKilledAfterTheGrace) {
  asio::io_context io;
  auto pty = start(io, "sh -c \"trap '' HUP; echo ready; while :; do sleep 1; done\"", {}, 0, 0,
                   {.killGrace = std::chrono::milliseconds(300)});
  ASSERT_TRUE(pty);
  readUntil(io, *pty, "ready");
  const pid_t pid = pty->Pid();
  pty->Close();
  pty.reset();  // the reaper outlives the pty
  EXPECT_FALSE(waitGone(io, pid, std::chrono::milliseconds(150)));
  EXPECT_TRUE(waitGone(io, pid, std::chrono::seconds(3)));
}

TEST(PtyProcess, StartErrors) {
  asio::io_context io;
  for (auto cmd : {"/nonexistent/prog", "no-such-program-here"}) {
    auto p = PtyProcess::Start(io.get_executor(), {0, 0, cmd, {}}, kHost);
    EXPECT_FALSE(p.has_value()) << cmd;
  }
  auto nul = PtyProcess::Start(io.get_executor(), {0, 0, "cat", {std::string("A=\0b", 4)}}, kHost);
  EXPECT_FALSE(nul.has_value());
}

TEST(PtyProcess, InputReachesTheShell) {
  asio::io_context io;
  auto pty = start(io, "cat");
  ASSERT_TRUE(pty);
  co::RunBlocking(io, pty->Write("hello\n"));
  auto out = readUntil(io, *pty, "hello\r\nhello\r\n");  // the terminal's echo, then cat's copy
  EXPECT_NE(out.find("hello\r\nhello\r\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace hv::session
