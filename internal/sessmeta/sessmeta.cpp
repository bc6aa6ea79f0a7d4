#include "internal/sessmeta/sessmeta.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "internal/jsonw/indent.h"
#include "internal/jsonw/jsonw.h"
#include "internal/sessmeta/config_json.h"
#include "internal/sys/file.h"
#include "internal/sys/paths.h"

namespace hv::sessmeta {
namespace {

using Entries = std::map<std::string, Config, std::less<>>;

std::mutex storeMutex;

std::string storeDir() {
  std::string home = sys::HomeDir();
  return home.empty() ? std::string(".harvelin") : home + "/.harvelin";
}

// The whole store as read from disk. `damaged` marks a file that exists but could not be used;
// it is kept aside before the next save replaces it.
struct Loaded {
  Entries entries;
  bool damaged = false;
};

Loaded load(const std::string& path) {
  Loaded out;
  auto data = sys::ReadOwnedFile(path);
  if (!data) {
    struct stat st {};
    out.damaged = ::lstat(path.c_str(), &st) == 0;
    return out;
  }
  boost::system::error_code ec;
  auto v = parseLenient(*data, ec);
  if (ec || !(v.is_object() || v.is_null())) {
    out.damaged = true;
    return out;
  }
  if (v.is_object()) {
    for (const auto& member : v.get_object()) {
      out.entries[std::string(member.key())] = configFromValue(member.value());
    }
  }
  return out;
}

void save(const std::string& path, const Loaded& store) {
  std::string compact;
  jsonw::Writer w(compact);
  w.BeginObject();
  for (const auto& [id, config] : store.entries) {
    w.Key(id);
    writeConfig(w, config);
  }
  w.EndObject();
  if (store.damaged) std::rename(path.c_str(), (path + ".bad").c_str());
  sys::WriteFileAtomic(path, jsonw::IndentJSON(compact, "  "), 0600);
}

// Holds an flock on the store's sibling lock file, so that load-modify-save runs one at a time
// across programs. Without the folder (nothing stored yet) or the lock file, it holds nothing.
class FileLock {
 public:
  explicit FileLock(const std::string& dir) {
    fd_ = ::open((dir + "/session_config.json.lock").c_str(),
                 O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

std::string StorePath() {
  return storeDir() + "/session_config.json";
}

void SetConfig(std::string_view id, const Config& config) {
  if (id.empty()) return;
  std::lock_guard guard(storeMutex);
  std::string dir = storeDir();
  ::mkdir(dir.c_str(), 0700);
  FileLock lock(dir);
  std::string path = StorePath();
  Loaded store = load(path);
  store.entries.insert_or_assign(std::string(id), config);
  save(path, store);
}

std::optional<Config> GetConfig(std::string_view id) {
  std::lock_guard guard(storeMutex);
  Loaded store = load(StorePath());
  auto it = store.entries.find(id);
  if (it == store.entries.end()) return std::nullopt;
  return it->second;
}

std::string Get(std::string_view id) {
  auto config = GetConfig(id);
  return config ? config->cwd : std::string();
}

std::vector<std::string> IDs() {
  std::lock_guard guard(storeMutex);
  std::vector<std::string> ids;
  for (const auto& entry : load(StorePath()).entries) ids.push_back(entry.first);
  return ids;
}

void Delete(std::string_view id) {
  if (id.empty()) return;
  std::lock_guard guard(storeMutex);
  FileLock lock(storeDir());
  std::string path = StorePath();
  Loaded store = load(path);
  auto it = store.entries.find(id);
  if (it == store.entries.end()) return;
  store.entries.erase(it);
  save(path, store);
}

}  // namespace hv::sessmeta
