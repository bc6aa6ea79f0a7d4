#include "hostd/adb/run_child.h"

#include <fcntl.h>
#include <signal.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "internal/co/coro.h"
#include "internal/sys/errors.h"
#include "internal/sys/spawn.h"

extern char** environ;

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;
using co::kAwait;

// The exit status of a process that has ended; nullopt while it runs (with `wait` false).
std::optional<int> reap(int pidfd, bool wait) {
  siginfo_t info{};
  int flags = WEXITED | (wait ? 0 : WNOHANG);
  while (waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, flags) != 0) {
    if (errno != EINTR) return -1;
  }
  if (info.si_pid == 0) return std::nullopt;
  return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

// What is already in the pipe, without waiting.
// Appends what fits below `max` bytes.
void keep(std::string& out, const char* data, std::size_t n, std::size_t max) {
  if (out.size() < max) out.append(data, std::min(n, max - out.size()));
}

void drain(int fd, std::string& out, std::size_t max) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      keep(out, buf, static_cast<std::size_t>(n), max);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

}  // namespace

std::vector<std::string> environWith(std::string_view name, std::string_view value) {
  std::vector<std::string> env;
  const std::string prefix = std::string(name) + "=";
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with(prefix)) env.emplace_back(*e);
  }
  env.push_back(prefix + std::string(value));
  return env;
}

asio::awaitable<ChildResult> runChild(ChildCommand cmd) {
  ChildResult r;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    r.error = sys::LastError();
    co_return r;
  }
  // Only our end waits without blocking; the child writes to a plain pipe.
  fcntl(pipeFds[0], F_SETFL, fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
  int errFd = cmd.withStderr ? -1 : open("/dev/null", O_WRONLY | O_CLOEXEC);
  sys::SpawnOptions options;
  options.outputFd = pipeFds[1];
  options.errorFd = errFd;
  options.newSession = true;  // its own process group, killed as a whole; no terminal
  options.env = std::move(cmd.env);
  auto pid = sys::Spawn(cmd.path, cmd.args, options);
  close(pipeFds[1]);
  if (errFd >= 0) close(errFd);
  if (!pid) {
    close(pipeFds[0]);
    r.error = pid.error();
    co_return r;
  }
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, *pid, 0));
  if (pidfd < 0) {
    r.error = sys::LastError();
    kill(-*pid, SIGKILL);
    waitpid(*pid, nullptr, 0);
    close(pipeFds[0]);
    co_return r;
  }

  auto ex = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor out(ex, pipeFds[0]), exit(ex, pidfd);
  auto exited = [&]() -> asio::awaitable<void> {
    co_await exit.async_wait(asio::posix::descriptor_base::wait_read, kAwait);
  };
  auto collect = [&]() -> asio::awaitable<void> {
    char buf[4096];
    for (;;) {
      auto [ec, n] = co_await out.async_read_some(asio::buffer(buf), kAwait);
      if (ec) break;
      keep(r.output, buf, n, cmd.maxOutput);
    }
    // The pipe closed before the exit: only the exit ends the wait.
    asio::steady_timer never(ex, asio::steady_timer::time_point::max());
    co_await never.async_wait(kAwait);
  };
  auto untilExit = [&]() -> asio::awaitable<void> { co_await (exited() || collect()); };
  bool inTime = true;
  if (cmd.timeout) {
    inTime = co_await co::WithTimeout(untilExit(), *cmd.timeout);
  } else {
    co_await untilExit();
  }

  auto status = reap(pidfd, false);
  if (!status) {
    // Timed out (or the caller gave up): the program and whatever it started in its group go.
    kill(-*pid, SIGKILL);
    kill(*pid, SIGKILL);
    status = reap(pidfd, true);
    r.error = inTime ? asio::error::operation_aborted : asio::error::timed_out;
  }
  r.exitCode = *status;
  drain(out.native_handle(), r.output, cmd.maxOutput);
  co_return r;
}

}  // namespace hv::hostd
