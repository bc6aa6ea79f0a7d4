#include "internal/hoststate/hoststate.h"

#include <sys/stat.h>
#include <unistd.h>

#include "internal/sys/file.h"
#include "internal/sys/paths.h"

namespace hv::hoststate {
namespace {

constexpr std::size_t kStateFileLimit = 1 << 20;

std::string join(const std::string& dir, std::string_view name) {
  return dir + "/" + std::string(name);
}

}  // namespace

bool adoptable(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string stateDir() {
  if (std::string config = sys::ConfigDir(); !config.empty()) {
    std::string dir = config + "/harvelin";
    if (!sys::EnsurePrivateDir(dir)) return dir;
  }
  std::string exeDir = sys::SelfDir();
  return exeDir.empty() ? "." : exeDir;
}

std::string readHostID(const std::string& path) {
  auto data = sys::ReadOwnedFile(path, kStateFileLimit);
  return data ? std::string(sys::TrimSpace(*data)) : std::string();
}

void writeStateFile(const std::string& path, std::string_view data) {
  (void)sys::WriteFileAtomic(path, data, 0600);
}

std::string statePathIn(const std::string& stateFolder, const std::string& exeDir,
                        std::string_view name) {
  std::string p = join(stateFolder, name);
  if (!readHostID(p).empty()) return p;
  std::string old = exeDir.empty() ? std::string(name) : join(exeDir, name);
  if (old == p) return p;
  if (adoptable(old)) {
    if (std::string value = readHostID(old); !value.empty()) writeStateFile(p, value);
  }
  return p;
}

std::string statePath(std::string_view name) {
  return statePathIn(stateDir(), sys::SelfDir(), name);
}

}  // namespace hv::hoststate
