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

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>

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

const char* describe(PtyReader reader) {
  switch (reader) {
    case PtyReader::blocking:
      return "blocking reads";
    case PtyReader::polled:
      return "polled reads";
    case PtyReader::handedOff:
      return "reads handed off";
  }
  return "";
}

void PtyReaders::Round(std::size_t others, const std::function<void(std::size_t)>& runOther) {
  for (std::size_t i = 0; i < std::max(others, std::size(kPtyReaders)); ++i) {
    runNext();
    if (i < others) runOther(i);
  }
}

void PtyReaders::runNext() {
  const PtyReader reader = kPtyReaders[next_];
  next_ = (next_ + 1) % std::size(kPtyReaders);
  const TimedRun r = run_(reader);
  Entry& e = entries_[index(reader)];
  ++e.runs;
  if (r.fault.empty()) {
    e.best = std::max(e.best, r.rate);
  } else {
    faults_.push_back(std::string(describe(reader)) + ": " + r.fault);
  }
}

double PtyReaders::Ceiling() const {
  double top = 0;
  for (const auto& e : entries_) top = std::max(top, e.best);
  return top;
}

double PtyReaders::Slowest() const {
  double low = entries_.front().best;
  for (const auto& e : entries_) low = std::min(low, e.best);
  return low;
}

std::string PtyReaders::Figures() const {
  std::string out;
  char buf[96];
  for (PtyReader r : kPtyReaders) {
    const Entry& e = entries_[index(r)];
    std::snprintf(buf, sizeof buf, "%s%s %.1f (best of %d)", out.empty() ? "" : ", ", describe(r),
                  e.best, e.runs);
    out += buf;
  }
  return out;
}

namespace {

constexpr std::size_t kReadBytes = 1 << 16;

// Blocking reads until the end (EIO once the last slave descriptor is closed).
template <typename Take>
void readBlocking(int fd, Take take) {
  std::vector<char> buf(kReadBytes);
  while (true) {
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    take(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
}

// Poll, then non-blocking reads until none is ready.
template <typename Take>
void readPolled(int fd, Take take) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::vector<char> buf(kReadBytes);
  for (bool open = true; open;) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, -1) < 0 && errno != EINTR) break;
    while (true) {
      const ssize_t n = read(fd, buf.data(), buf.size());
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
      if (n <= 0) {
        open = false;
        break;
      }
      take(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
  }
  fcntl(fd, F_SETFL, flags);
}

// Blocking reads on a thread of their own, queued for `take` on this one.
template <typename Take>
void readHandedOff(int fd, Take take) {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue;
  bool ended = false;
  std::thread reader([&] {
    readBlocking(fd, [&](std::string_view chunk) {
      std::lock_guard lock(mu);
      queue.emplace_back(chunk);
      cv.notify_one();
    });
    std::lock_guard lock(mu);
    ended = true;
    cv.notify_one();
  });
  std::unique_lock lock(mu);
  while (true) {
    cv.wait(lock, [&] { return !queue.empty() || ended; });
    if (queue.empty()) break;
    std::deque<std::string> batch;
    batch.swap(queue);
    lock.unlock();
    for (const auto& chunk : batch) take(chunk);
    lock.lock();
  }
  lock.unlock();
  reader.join();
}

}  // namespace

std::size_t RawPty::DrainToEnd(PtyReader reader,
                               const std::function<void(std::string_view)>& sink) {
  std::size_t bytes = 0;
  auto take = [&](std::string_view chunk) {
    bytes += chunk.size();
    if (sink) sink(chunk);
  };
  switch (reader) {
    case PtyReader::blocking:
      readBlocking(master_, take);
      break;
    case PtyReader::polled:
      readPolled(master_, take);
      break;
    case PtyReader::handedOff:
      readHandedOff(master_, take);
      break;
  }
  return bytes;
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
