#include "bench/sessiond/raw_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace hv::bench {

RawPty::RawPty(const std::vector<std::string>& argv, const std::vector<std::string>& env, int cols,
               int rows) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (master_ < 0 || grantpt(master_) || unlockpt(master_) ||
      ptsname_r(master_, name, sizeof name)) {
    return;
  }
  int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  ioctl(master_, TIOCSWINSZ, &ws);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, name, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&fa, 0, 1);
  posix_spawn_file_actions_adddup2(&fa, 0, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  std::vector<std::string> a = argv, e = env;
  std::vector<char*> av, ev;
  for (auto& s : a) av.push_back(s.data());
  for (auto& s : e) ev.push_back(s.data());
  av.push_back(nullptr);
  ev.push_back(nullptr);
  if (posix_spawnp(&pid_, av[0], &fa, &attr, av.data(), ev.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(slave);
}

RawPty::~RawPty() {
  if (master_ >= 0) close(master_);
  if (pid_ > 0) {
    kill(pid_, SIGHUP);
    waitpid(pid_, nullptr, 0);
  }
}

std::size_t RawPty::DrainToEnd(const std::function<void(std::string_view)>& sink) {
  std::size_t total = 0;
  static char buf[1 << 16];
  while (true) {
    ssize_t n = read(master_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the last slave descriptor is closed
    total += static_cast<std::size_t>(n);
    if (sink) sink(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  return total;
}

void RawPty::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool RawPty::ReadUntilByte(char byte, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[256];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd pfd{master_, POLLIN, 0};
    if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    if (std::string_view(buf, static_cast<std::size_t>(n)).find(byte) != std::string_view::npos) {
      return true;
    }
  }
}

}  // namespace hv::bench
