#include "internal/sys/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "internal/sys/errors.h"

namespace hv::sys {
namespace {

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string passwdHome() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? size : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir) {
    return "";
  }
  return found->pw_dir;
}

// Opens `dir` without following a link and checks that it is a directory owned by the effective
// user. With `fixMode` its mode is set to 0700; otherwise a group or other write bit refuses it.
std::error_code checkPrivateDir(const std::string& dir, bool fixMode) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    std::error_code ec = LastError();
    struct stat lst {};
    if (lstat(dir.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
      return std::make_error_code(std::errc::permission_denied);
    }
    return ec;
  }
  struct stat st {};
  std::error_code ec;
  if (fstat(fd, &st) != 0) {
    ec = LastError();
  } else if (st.st_uid != geteuid()) {
    ec = std::make_error_code(std::errc::permission_denied);
  } else if (fixMode) {
    if ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) ec = LastError();
  } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    ec = std::make_error_code(std::errc::permission_denied);
  }
  close(fd);
  return ec;
}

std::error_code makeDir(const std::string& dir, mode_t mode) {
  if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return LastError();
  return {};
}

}  // namespace

std::string HomeDir() {
  std::string home = envValue("HOME");
  return home.empty() ? passwdHome() : home;
}

std::string ConfigDir() {
  std::string xdg = envValue("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  std::string home = HomeDir();
  return home.empty() ? "" : home + "/.config";
}

std::string StateDir() {
  std::string config = ConfigDir();
  if (!config.empty()) return config + "/harvelin";
  auto tmp = PrivateTempDir();
  return tmp ? *tmp : std::string();
}

boost::system::result<std::string> PrivateTempDir() {
  std::string runtime = envValue("XDG_RUNTIME_DIR");
  std::string dir = !runtime.empty() && runtime.front() == '/'
                        ? runtime + "/harvelin"
                        : "/tmp/harvelin-" + std::to_string(geteuid());
  if (auto ec = makeDir(dir, 0700)) return ec;
  if (auto ec = checkPrivateDir(dir, false)) return ec;
  return dir;
}

std::error_code MakeDirs(const std::string& dir, mode_t mode) {
  if (dir.empty()) return std::make_error_code(std::errc::invalid_argument);
  for (std::size_t slash = dir.find('/', 1); slash != std::string::npos;
       slash = dir.find('/', slash + 1)) {
    if (auto ec = makeDir(dir.substr(0, slash), mode)) return ec;
  }
  return makeDir(dir, mode);
}

std::error_code EnsurePrivateDir(const std::string& dir) {
  if (auto ec = MakeDirs(dir, 0700)) return ec;
  return checkPrivateDir(dir, true);
}

std::string SelfExe() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return "";
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  constexpr std::string_view kDeleted = " (deleted)";
  if (buf.ends_with(kDeleted)) buf.resize(buf.size() - kDeleted.size());
  return buf;
}

std::string SelfDir() {
  std::string exe = SelfExe();
  std::size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : exe.substr(0, slash);
}

std::string Setting(const char* env, std::string_view builtIn) {
  const char* v = std::getenv(env);
  return v && *v ? std::string(v) : std::string(builtIn);
}

std::string ExeName(std::string_view base) {
  if (base.ends_with(".exe")) base.remove_suffix(4);
  return std::string(base);
}

}  // namespace hv::sys
