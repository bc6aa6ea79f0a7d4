#include "hostd/control/state.h"

#include <unistd.h>

#include "internal/localtoken/localtoken.h"
#include "internal/sys/file.h"
#include "internal/sys/machine_id.h"
#include "internal/sys/paths.h"

namespace hv::hostd {
namespace {

std::string join(const std::string& dir, std::string_view name) {
  return dir + "/" + std::string(name);
}

}  // namespace

std::string hostLogDir() {
  std::string dir = sys::SelfDir();
  return dir.empty() ? "." : dir;
}

std::string hostLogPath(std::string_view name) {
  return join(hostLogDir(), name);
}

std::string besideExe(std::string_view name) {
  std::string dir = sys::SelfDir();
  return dir.empty() ? std::string(name) : join(dir, name);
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

std::string hvnotifyBinPath() {
  return besideExe(sys::ExeName("hvnotify"));
}

std::string machineID() {
  std::string id = sys::MachineID();
  return id.empty() ? "" : "win-" + id;
}

std::string loadOrCreateConnToken() {
  if (std::string token = localtoken::Read(); !token.empty()) return token;
  std::string legacy = besideExe("conn-token.txt");
  if (hoststate::adoptable(legacy)) {
    if (std::string token = readHostID(legacy); !token.empty()) {
      localtoken::Save(token);
      return token;
    }
  }
  return localtoken::LoadOrCreate();
}

}  // namespace hv::hostd
