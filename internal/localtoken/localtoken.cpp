#include "internal/localtoken/localtoken.h"

#include <sodium.h>

#include <cstdlib>

#include "internal/sys/file.h"
#include "internal/sys/paths.h"

namespace hv::localtoken {

namespace {

constexpr char kFileName[] = "conn-token.txt";

// The legacy file of an earlier installation; only under the configuration folder.
std::string legacyPath() {
  const std::string config = sys::ConfigDir();
  return config.empty() ? std::string() : config + "/velmora/" + kFileName;
}

}  // namespace

std::string Path() {
  const std::string dir = sys::StateDir();
  return dir.empty() ? std::string() : dir + "/" + kFileName;
}

std::string Read() {
  if (auto data = sys::ReadOwnedFile(Path())) return std::string(sys::TrimSpace(*data));
  const std::string legacy = legacyPath();
  if (legacy.empty()) return {};
  auto old = sys::ReadOwnedFile(legacy);
  if (!old) return {};
  std::string token(sys::TrimSpace(*old));
  if (token.empty()) return {};
  Save(token);
  return token;
}

void Save(const std::string& token) {
  const std::string trimmed(sys::TrimSpace(token));
  const std::string path = Path();
  if (trimmed.empty() || path.empty()) return;
  if (sys::EnsurePrivateDir(path.substr(0, path.rfind('/')))) return;
  (void)sys::WriteFileAtomic(path, trimmed + "\n", 0600);
}

std::string LoadOrCreate() {
  std::string token = Read();
  if (!token.empty()) return token;
  unsigned char raw[24];
  randombytes_buf(raw, sizeof raw);
  static constexpr char kHex[] = "0123456789abcdef";
  token = "kx-";
  for (unsigned char b : raw) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  Save(token);
  return token;
}

const std::string& ControlAddr() {
  static const std::string addr = [] {
    const char* env = std::getenv("HARVELIN_CONTROL_ADDR");
    std::string v(sys::TrimSpace(env ? env : ""));
    return v.empty() ? std::string("127.0.0.1:8078") : v;
  }();
  return addr;
}

}  // namespace hv::localtoken
