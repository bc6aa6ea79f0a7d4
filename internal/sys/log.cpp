#include "internal/sys/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>

namespace hv::sys {
namespace {

std::atomic<int> logFd{2};
std::atomic<bool> logMicroseconds{false};
std::mutex writeMutex;

}  // namespace

std::string LogPrefix(std::chrono::system_clock::time_point when, bool microseconds) {
  using namespace std::chrono;
  auto secs = floor<seconds>(when);
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  std::string out = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (microseconds) {
    out += fmt::format(".{:06}", duration_cast<std::chrono::microseconds>(when - secs).count());
  }
  return out + " ";
}

void LogLine(std::string_view text) {
  std::string line = LogPrefix(std::chrono::system_clock::now(), logMicroseconds.load());
  line += text;
  if (text.empty() || text.back() != '\n') line += '\n';
  std::lock_guard lock(writeMutex);
  int fd = logFd.load();
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to report a failing log sink
    rest.remove_prefix(n);
  }
}

void SetLogFd(int fd) {
  logFd.store(fd);
}

void SetLogMicroseconds(bool on) {
  logMicroseconds.store(on);
}

}  // namespace hv::sys
