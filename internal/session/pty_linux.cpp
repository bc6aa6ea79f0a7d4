#include "internal/session/pty_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "internal/co/coro.h"
#include "internal/session/command_linux.h"
#include "internal/sys/errors.h"
#include "internal/sys/spawn.h"

namespace hv::session {

namespace {

constexpr int kMaxCells = 32767;
#ifndef P_PIDFD
constexpr idtype_t P_PIDFD = static_cast<idtype_t>(3);
#endif

error_code errorOf(int rc) {
  return error_code(rc, boost::system::system_category());
}

unsigned short cells(int n, int fallback) {
  if (n <= 0) n = fallback;
  return static_cast<unsigned short>(std::min(n, kMaxCells));
}

bool setSize(int fd, int cols, int rows) {
  winsize ws{};
  ws.ws_col = cells(cols, kDefaultCols);
  ws.ws_row = cells(rows, kDefaultRows);
  return ::ioctl(fd, TIOCSWINSZ, &ws) == 0;
}

std::vector<char*> cStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// The spawn attributes and file actions of a session's shell.
class SpawnSetup {
 public:
  explicit SpawnSetup(const char* slavePath) {
    posix_spawnattr_init(&attr_);
    sys::SetCleanSignals(attr_, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_init(&actions_);
    // Opened after setsid, so the slave becomes the controlling terminal of the new session.
    posix_spawn_file_actions_addopen(&actions_, 0, slavePath, O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions_, 0, 1);
    posix_spawn_file_actions_adddup2(&actions_, 0, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  int Spawn(pid_t* pid, const Command& cmd, const std::vector<std::string>& env) {
    auto argv = cStrings(cmd.argv);
    auto envp = cStrings(env);
    return posix_spawn(pid, cmd.path.c_str(), &actions_, &attr_, argv.data(), envp.data());
  }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

}  // namespace

// Waits for the shell to exit and reaps it; kills its process group when it outlives a close by
// the grace time. Outlives the PtyProcess until the child is reaped.
struct PtyProcess::Reaper : std::enable_shared_from_this<Reaper> {
  Reaper(asio::any_io_executor ex, int pidfd, pid_t pid) : fd(ex, pidfd), timer(ex), pid(pid) {}

  void Watch() {
    fd.async_wait(asio::posix::descriptor_base::wait_read,
                  [self = shared_from_this()](error_code) { self->reap(); });
  }

  void KillAfter(std::chrono::steady_clock::duration grace) {
    if (exited) return;
    timer.expires_after(grace);
    timer.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec && !self->exited) ::kill(-self->pid, SIGKILL);
    });
  }

  void reap() {
    siginfo_t info{};
    ::waitid(P_PIDFD, static_cast<id_t>(fd.native_handle()), &info, WEXITED);
    exited = true;
    timer.cancel();
    error_code ignored;
    fd.close(ignored);
  }

  asio::posix::stream_descriptor fd;
  asio::steady_timer timer;
  pid_t pid;
  bool exited = false;
};

Result<std::unique_ptr<PtyProcess>> PtyProcess::Start(asio::any_io_executor ex,
                                                      const PtyStart& start, const PtyHost& host,
                                                      const PtyTimings& timings) {
  for (const auto& e : start.env) {
    if (e.find('\0') != std::string::npos) {
      return make_error_code(boost::system::errc::invalid_argument);
    }
  }
  auto cmd = resolveCommand(start.cmdLine, host.searchPath, host.shell);
  if (!cmd) return cmd.error();

  FdCloser master{::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)};
  if (master.fd < 0) return sys::LastError();
  char slavePath[128];
  if (::grantpt(master.fd) != 0 || ::unlockpt(master.fd) != 0) return sys::LastError();
  if (int rc = ::ptsname_r(master.fd, slavePath, sizeof slavePath); rc != 0) return errorOf(rc);
  // Held open until the child has its own, so the terminal exists while the child starts.
  FdCloser slave{::open(slavePath, O_RDWR | O_NOCTTY | O_CLOEXEC)};
  if (slave.fd < 0) return sys::LastError();
  termios tio{};
  if (::tcgetattr(slave.fd, &tio) == 0) {
    tio.c_iflag |= IUTF8;
    ::tcsetattr(slave.fd, TCSANOW, &tio);
  }
  if (!setSize(master.fd, start.cols, start.rows)) return sys::LastError();

  pid_t pid = 0;
  SpawnSetup setup(slavePath);
  if (int rc = setup.Spawn(&pid, *cmd, start.env); rc != 0) return errorOf(rc);
  ::close(slave.release());

  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    auto ec = sys::LastError();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return ec;
  }
  auto reaper = std::make_shared<Reaper>(ex, pidfd, pid);
  reaper->Watch();
  asio::posix::stream_descriptor stream(ex, master.release());
  error_code ignored;
  stream.non_blocking(true, ignored);  // for TryRead
  return std::unique_ptr<PtyProcess>(
      new PtyProcess(std::move(stream), pid, std::move(reaper), timings));
}

PtyProcess::PtyProcess(asio::posix::stream_descriptor master, pid_t pid,
                       std::shared_ptr<Reaper> reaper, PtyTimings timings)
    : master_(std::move(master)),
      writeLock_(master_.get_executor()),
      pid_(pid),
      reaper_(std::move(reaper)),
      timings_(timings) {}

PtyProcess::~PtyProcess() {
  Close();
}

asio::awaitable<Result<std::size_t>> PtyProcess::Read(asio::mutable_buffer buf) {
  auto [ec, n] = co_await master_.async_read_some(buf, co::kAwait);
  if (ec) co_return ec;
  co_return n;
}

std::size_t PtyProcess::TryRead(asio::mutable_buffer buf) {
  if (closed_) return 0;
  ssize_t n = ::read(master_.native_handle(), buf.data(), buf.size());
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

asio::awaitable<void> PtyProcess::Write(std::string_view data) {
  if (closed_ || data.empty()) co_return;
  auto lock = co_await writeLock_.Lock();
  if (!lock || closed_) co_return;
  co_await asio::async_write(master_, asio::buffer(data), co::kAwait);
}

void PtyProcess::Resize(int cols, int rows) {
  if (!closed_) setSize(master_.native_handle(), cols, rows);
}

void PtyProcess::Close() {
  if (closed_) return;
  closed_ = true;
  error_code ignored;
  master_.cancel(ignored);
  master_.close(ignored);  // hangs up the terminal: SIGHUP to the shell's session
  reaper_->KillAfter(timings_.killGrace);
}

PtyFactory RealPtyFactory(PtyHost host, PtyTimings timings) {
  return [host = std::move(host), timings](asio::any_io_executor ex,
                                           const PtyStart& start) -> Result<std::unique_ptr<Pty>> {
    auto p = PtyProcess::Start(std::move(ex), start, host, timings);
    if (!p) return p.error();
    return std::unique_ptr<Pty>(std::move(*p));
  };
}

}  // namespace hv::session
