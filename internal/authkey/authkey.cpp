#include "internal/authkey/authkey.h"

#include <unistd.h>

#include "internal/sys/file.h"
#include "internal/sys/paths.h"

namespace hv::authkey {

std::string filePath() {
  const std::string dir = sys::StateDir();
  return dir.empty() ? std::string() : dir + "/auth-key.txt";
}

std::string readFile() {
  auto data = sys::ReadOwnedFile(filePath(), 64 << 10);
  return data ? std::string(sys::TrimSpace(*data)) : std::string();
}

void writeFile(std::string_view key) {
  const std::string path = filePath();
  if (path.empty() || sys::EnsurePrivateDir(path.substr(0, path.rfind('/')))) return;
  (void)sys::WriteFileAtomic(path, std::string(key) + "\n", 0600);
}

void removeFile() {
  const std::string path = filePath();
  if (!path.empty()) unlink(path.c_str());
}

void Write(std::string_view key) {
  std::string_view trimmed = sys::TrimSpace(key);
  if (trimmed.empty()) {
    removeFile();
  } else {
    writeFile(trimmed);
  }
}

}  // namespace hv::authkey
