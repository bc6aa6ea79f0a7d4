#include "desktop/desktop_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/sys/log.h"
#include "internal/sys/paths.h"

namespace hv::desktop {
namespace {

// An open, locked log descriptor, or -1.
int openLog(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return -1;
  }
  fchmod(fd, 0600);
  // A failed truncation leaves the old lines; appending still works.
  if (st.st_size > kLogLimit && flock(fd, LOCK_EX | LOCK_NB) == 0) (void)!ftruncate(fd, 0);
  flock(fd, LOCK_SH);  // held for the life of the process
  return fd;
}

}  // namespace

std::vector<std::string> logCandidates() {
  std::vector<std::string> out;
  if (std::string dir = sys::SelfDir(); !dir.empty()) out.push_back(dir + "/desktop.log");
  if (auto priv = sys::PrivateTempDir()) out.push_back(*priv + "/harvelin-desktop.log");
  return out;
}

std::string initLog(const std::vector<std::string>& candidates) {
  for (const auto& path : candidates) {
    int fd = openLog(path);
    if (fd < 0) continue;
    sys::SetLogFd(fd);
    sys::SetLogMicroseconds(true);
    return path;
  }
  return "";
}

}  // namespace hv::desktop
