#include "internal/agenthooks/settings_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/agenthooks/errors.h"
#include "internal/sys/file.h"
#include "internal/sys/paths.h"

namespace hv::agenthooks {
namespace {

// The file a chain of links at `path` ends in (that file may not exist yet); `path` itself when
// it is no link. A loop ends after as many hops as the kernel allows.
std::string linkTarget(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(st.st_size > 0 ? st.st_size + 1 : 4096, '\0');
    ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return path;
    target.resize(n);
    path = target.starts_with('/') ? target : ParentDir(path) + "/" + target;
  }
  return path;
}

}  // namespace

std::string ParentDir(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

boost::system::result<std::string> HomeFile(std::string_view relative) {
  std::string home = sys::HomeDir();
  if (home.empty()) return make_error_code(Errc::no_home);
  return home + "/" + std::string(relative);
}

std::unique_lock<std::mutex> LockSettings() {
  static std::mutex mu;
  return std::unique_lock(mu);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

bool DirExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

boost::system::result<std::string> ReadIfPresent(const std::string& path) {
  auto body = sys::ReadFile(path);
  if (!body && body.error() == std::errc::no_such_file_or_directory) return std::string();
  return body;
}

boost::system::result<Value> LoadSettings(const std::string& path) {
  auto body = ReadIfPresent(path);
  if (!body) return body.error();
  if (sys::TrimSpace(*body).empty()) return Value::Object();
  auto document = ParseJSON(*body);
  if (document && !document->IsObject()) return make_error_code(Errc::not_an_object);
  return document;
}

boost::system::error_code WriteFileMk(const std::string& path, std::string_view data) {
  if (auto ec = sys::MakeDirs(ParentDir(path), 0755)) return ec;
  const std::string target = linkTarget(path);
  struct stat st {};
  const mode_t mode = stat(target.c_str(), &st) == 0 ? st.st_mode & 07777 : 0644;
  return sys::WriteFileAtomic(target, data, mode);
}

boost::system::error_code WriteSettings(const std::string& path, const Value& document) {
  return WriteFileMk(path, EncodeSettings(document));
}

}  // namespace hv::agenthooks
