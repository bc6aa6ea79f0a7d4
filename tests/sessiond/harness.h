// Runs the real hvsession in a temporary HOME on a free loopback port, and talks to it over TCP
// with deadlines, so a misbehaving daemon fails a test instead of hanging it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/ipc/ipc.h"
#include "internal/sys/test_env.h"

namespace hv::sessiond::testing {

using namespace std::chrono_literals;

inline constexpr std::string_view kToken = "kx-0123456789abcdef0123456789abcdef0123456789abcdef";

// Output of a finished program run.
struct RunResult {
  int status = -1;
  std::string out, err;
};

// Runs `exe` with `args` in `env` and waits (at most 10 s).
RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, std::string_view input = {});

struct DaemonOptions {
  std::string exe;                   // default: the built hvsession
  std::vector<std::string> env;      // added to HOME, PATH and HARVELIN_TOKEN
  bool withToken = true;             // pass kToken as HARVELIN_TOKEN
  std::vector<std::string> wrapper;  // e.g. {"prlimit", "--nofile=32"}
};

class Daemon {
 public:
  explicit Daemon(DaemonOptions options = {});
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  bool Started() const { return !addr_.empty(); }
  const std::string& Addr() const { return addr_; }
  const std::string& Home() const { return home_.path(); }
  const std::string& Exe() const { return exe_; }
  pid_t Pid() const { return pid_; }
  std::string Log();
  // Waits until the log holds `needle`; false after `limit`.
  bool WaitLog(std::string_view needle, std::chrono::milliseconds limit = 5s);
  // The exit status once the process has ended within `limit`; nullopt otherwise.
  std::optional<int> WaitExit(std::chrono::milliseconds limit = 5s);
  void Signal(int sig);

 private:
  sys::testing::TempDir home_;
  std::string exe_;
  pid_t pid_ = -1;
  int status_ = -1;
  int errFd_ = -1;
  std::mutex mu_;
  std::string log_;
  std::thread reader_;
  std::string addr_;
};

// One connection to the daemon. Reads give up after a few seconds.
class Conn {
 public:
  static std::unique_ptr<Conn> Dial(const std::string& addr);
  // Takes over the connected stream socket `fd` (one end of a socket pair, say).
  static std::unique_ptr<Conn> Adopt(int fd) { return std::unique_ptr<Conn>(new Conn(fd)); }
  ~Conn();

  // Writes the request line; returns the reply line without its line feed ("" when the daemon
  // closed the connection first).
  std::string Call(const ipc::Request& req);
  std::string CallRaw(std::string_view bytes);
  void Send(std::string_view bytes);
  void SendFrame(std::uint8_t type, std::string_view payload);
  // Next frame; nullopt on end of stream or time-out.
  std::optional<ipc::Frame> Next(std::chrono::milliseconds limit = 5s);
  // Data frames until their text holds `needle`; other frames are kept in `others`.
  std::string ReadUntil(std::string_view needle, std::chrono::milliseconds limit = 5s);
  // The raw bytes that arrive until the daemon closes the connection.
  std::optional<std::string> ReadToEnd(std::chrono::milliseconds limit = 5s);
  void ShutdownSend();
  std::vector<ipc::Frame> others;

 private:
  explicit Conn(int fd) : fd_(fd) {}
  bool readExact(char* p, std::size_t n, std::chrono::steady_clock::time_point deadline);
  std::string readLine(std::chrono::steady_clock::time_point deadline);
  int fd_;
  std::string buf_;
  std::size_t pos_ = 0;  // start of the unread part of buf_
};

ipc::Request Op(std::string op, std::string token = std::string(kToken));

// Attaches a new session running `cmdLine`; returns the connection and the session id.
std::pair<std::unique_ptr<Conn>, std::string> NewSession(
    const Daemon& d, std::string cmdLine, std::vector<std::string> env = {"PATH=/usr/bin:/bin"},
    bool events = false);

// Writes numbered lines, `bytes` long in all, to `path`; returns what a terminal shows of them
// (each line feed as CR LF).
std::string WriteNumberedLines(const std::string& path, std::size_t bytes);

// Checks output as it arrives, chunk by chunk, against what should arrive.
class OutputCheck {
 public:
  explicit OutputCheck(std::string expected) : expected_(std::move(expected)) {}
  void Add(std::string_view chunk);
  std::size_t Received() const { return received_; }
  // Empty when exactly the expected bytes arrived, in order; otherwise what went wrong.
  std::string Fault() const;

 private:
  std::string expected_;
  std::size_t received_ = 0;
  std::optional<std::size_t> firstDifference_;
};

using sys::testing::Eventually;

}  // namespace hv::sessiond::testing
