#include "internal/sys/proc_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace hv::sys {

namespace {

constexpr std::size_t kCommLen = 15;  // TASK_COMM_LEN - 1
constexpr std::size_t kCmdLineLimit = 1 << 20;

// Reads at most `limit` bytes of a file under `dirfd`; empty on failure.
std::string readAt(int dirfd, const std::string& path, std::size_t limit) {
  int fd = ::openat(dirfd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string readLinkAt(int dirfd, const std::string& path) {
  char buf[4096];
  ssize_t n = ::readlinkat(dirfd, path.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
  std::string out(buf, static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (out.ends_with(kDeleted)) out.resize(out.size() - kDeleted.size());
  return out;
}

bool parsePid(std::string_view s, int* pid) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *pid);
  return ec == std::errc() && end == s.data() + s.size() && *pid > 0;
}

// "pid (comm) state ppid ...": comm may hold blanks and parentheses, so it ends at the last ')'.
bool parseStat(std::string_view stat, std::string* comm, int* ppid) {
  auto open = stat.find('(');
  auto close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return false;
  }
  *comm = std::string(stat.substr(open + 1, close - open - 1));
  auto rest = stat.substr(close + 1);  // " S ppid ..."
  auto p = rest.find_first_not_of(' ');
  if (p == std::string_view::npos) return false;
  p = rest.find(' ', p);  // after the state
  if (p == std::string_view::npos) return false;
  rest = rest.substr(p + 1);
  auto end = rest.find(' ');
  auto field = rest.substr(0, end);
  auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), *ppid);
  return ec == std::errc() && ptr == field.data() + field.size();
}

}  // namespace

ProcTable::ProcTable(std::chrono::steady_clock::duration maxAge, std::string root,
                     int scanCostFactor)
    : maxAge_(maxAge), root_(std::move(root)), scanCostFactor_(scanCostFactor) {}

std::shared_ptr<const ProcSnapshot> ProcTable::Snapshot() {
  if (auto snap = Fresh()) return snap;
  std::lock_guard scanning(scanMu_);
  if (auto snap = Fresh()) return snap;  // scanned by another caller meanwhile
  const auto start = std::chrono::steady_clock::now();
  auto fresh = scan();
  if (!fresh) return nullptr;
  const auto end = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  cached_ = std::move(fresh);
  takenAt_ = end;
  reuseFor_ = std::max(maxAge_, scanCostFactor_ * (end - start));
  return cached_;
}

std::shared_ptr<const ProcSnapshot> ProcTable::Fresh() {
  std::lock_guard lock(mu_);
  if (cached_ && std::chrono::steady_clock::now() - takenAt_ < reuseFor_) return cached_;
  return nullptr;
}

std::shared_ptr<const ProcSnapshot> ProcTable::scan() const {
  DIR* dir = ::opendir(root_.c_str());
  if (!dir) return nullptr;
  const int dirfd = ::dirfd(dir);
  auto snap = std::make_shared<ProcSnapshot>();
  while (dirent* e = ::readdir(dir)) {
    int pid = 0;
    if (!parsePid(e->d_name, &pid)) continue;
    const std::string base = e->d_name;
    ProcEntry entry{.pid = pid};
    if (!parseStat(readAt(dirfd, base + "/stat", 4096), &entry.name, &entry.ppid)) continue;
    if (entry.name.size() == kCommLen) {
      auto exe = readLinkAt(dirfd, base + "/exe");
      if (!exe.empty()) entry.name = exe.substr(exe.rfind('/') + 1);
    }
    snap->push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(snap->begin(), snap->end(),
            [](const ProcEntry& a, const ProcEntry& b) { return a.pid < b.pid; });
  return snap;
}

std::string ProcTable::ImagePath(int pid) const {
  if (pid <= 0) return {};
  return readLinkAt(AT_FDCWD, root_ + "/" + std::to_string(pid) + "/exe");
}

std::vector<std::string> ProcTable::CommandLine(int pid) const {
  std::vector<std::string> args;
  if (pid <= 0) return args;
  auto raw = readAt(AT_FDCWD, root_ + "/" + std::to_string(pid) + "/cmdline", kCmdLineLimit);
  std::string_view rest = raw;
  while (!rest.empty()) {
    auto nul = rest.find('\0');
    args.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest = rest.substr(nul + 1);
  }
  return args;
}

}  // namespace hv::sys
