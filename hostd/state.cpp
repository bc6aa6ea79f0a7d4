#include "hostd/state.h"

#include <sys/stat.h>
#include <unistd.h>

#include "internal/localtoken/localtoken.h"
#include "internal/sys/file.h"
#include "internal/sys/machine_id.h"
#include "internal/sys/paths.h"

namespace hv::hostd {
namespace {

constexpr std::size_t kStateFileLimit = 1 << 20;

std::string join(const std::string& dir, std::string_view name) {
  return dir + "/" + std::string(name);
}

// A file left beside the executable is trusted only when it is ours and nobody else may write it.
bool adoptable(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string hostLogDir() {
  std::string dir = sys::SelfDir();
  return dir.empty() ? "." : dir;
}

std::string hostLogPath(std::string_view name) {
  return join(hostLogDir(), name);
}

std::string stateDir() {
  if (std::string config = sys::ConfigDir(); !config.empty()) {
    std::string dir = config + "/harvelin";
    if (!sys::EnsurePrivateDir(dir)) return dir;
  }
  return hostLogDir();
}

std::string besideExe(std::string_view name) {
  std::string dir = sys::SelfDir();
  return dir.empty() ? std::string(name) : join(dir, name);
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

std::string savedHostName() {
  return readHostID(statePath("host-name.txt"));
}

void saveHostName(std::string_view name) {
  writeStateFile(statePath("host-name.txt"), name);
}

std::string effectiveHostName() {
  std::string saved = savedHostName();
  return saved.empty() ? defaultHostName() : saved;
}

std::string trimHostName(std::string_view raw) {
  if (raw.ends_with('.')) raw.remove_suffix(1);
  if (raw.ends_with(".local")) raw.remove_suffix(6);
  return raw.empty() ? "harvelin-host" : std::string(raw);
}

std::string defaultHostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) buf[0] = '\0';
  return trimHostName(buf);
}

std::string machineID() {
  std::string id = sys::MachineID();
  return id.empty() ? "" : "win-" + id;
}

std::string loadOrCreateConnToken() {
  if (std::string token = localtoken::Read(); !token.empty()) return token;
  std::string legacy = besideExe("conn-token.txt");
  if (adoptable(legacy)) {
    if (std::string token = readHostID(legacy); !token.empty()) {
      localtoken::Save(token);
      return token;
    }
  }
  return localtoken::LoadOrCreate();
}

}  // namespace hv::hostd
