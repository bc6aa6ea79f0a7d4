// A shell in a Linux pseudo-terminal: posix_openpt, posix_spawn into a new session with the slave
// as its controlling terminal, output read asynchronously from the master.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "internal/co/sync.h"
#include "internal/session/pty.h"

namespace hv::session {

struct PtyTimings {
  // A shell still alive this long after Close (it ignored the hang-up) is killed with its group.
  std::chrono::steady_clock::duration killGrace = std::chrono::seconds(5);
};

// Where the program and the default shell are looked up.
struct PtyHost {
  std::string searchPath;  // PATH of the daemon
  std::string shell;       // the default shell (shells::DefaultShell)
};

// The real pty. The child gets exactly `env`, fds 0-2 on the slave and nothing else open, default
// signal dispositions and an empty signal mask; it is reaped when it exits.
class PtyProcess final : public Pty {
 public:
  static Result<std::unique_ptr<PtyProcess>> Start(asio::any_io_executor ex, const PtyStart& start,
                                                   const PtyHost& host,
                                                   const PtyTimings& timings = {});
  ~PtyProcess() override;

  asio::awaitable<Result<std::size_t>> Read(asio::mutable_buffer buf) override;
  std::size_t TryRead(asio::mutable_buffer buf) override;
  asio::awaitable<void> Write(std::string_view data) override;
  void Resize(int cols, int rows) override;
  void Close() override;
  int Pid() const override { return pid_; }

 private:
  struct Reaper;
  PtyProcess(asio::posix::stream_descriptor master, pid_t pid, std::shared_ptr<Reaper> reaper,
             PtyTimings timings);

  asio::posix::stream_descriptor master_;
  // Serialises writers: one async write on the master at a time.
  co::AsyncMutex writeLock_;
  pid_t pid_;
  std::shared_ptr<Reaper> reaper_;
  PtyTimings timings_;
  bool closed_ = false;
};

// Starts PtyProcess sessions with the daemon's PATH and default shell.
PtyFactory RealPtyFactory(PtyHost host, PtyTimings timings = {});

}  // namespace hv::session
