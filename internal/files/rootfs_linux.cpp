#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>

#include "internal/files/rootfs.h"

namespace hv::files {

namespace {

constexpr int kMaxLinks = 40;
constexpr int kEagainRetries = 3;

error_code sysError(int err) {
  return {err, boost::system::system_category()};
}

long openat2(int dirfd, const char* path, int flags, std::uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = resolve;
  return ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
}

// Probed once: kernels before 5.6 lack openat2 (ENOSYS), seccomp filters may refuse it (EPERM).
bool haveOpenat2() {
  static const bool have = [] {
    const long fd = openat2(AT_FDCWD, "/", O_PATH, RESOLVE_NO_MAGICLINKS);
    if (fd >= 0) ::close(static_cast<int>(fd));
    return fd >= 0 || (errno != ENOSYS && errno != EPERM);
  }();
  return have;
}

void splitInto(std::string_view path, std::deque<std::string>& parts, bool front) {
  std::vector<std::string> found;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    if (end > i) found.emplace_back(path.substr(i, end - i));
    i = end + 1;
  }
  if (front) {
    parts.insert(parts.begin(), found.begin(), found.end());
  } else {
    parts.insert(parts.end(), found.begin(), found.end());
  }
}

Result<std::string> readLink(int fd) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(fd, "", buf.data(), buf.size());
    if (n < 0) return sysError(errno);
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

RootDir::RootDir(Fd fd, std::string path, Resolver resolver)
    : fd_(std::move(fd)), path_(std::move(path)), resolver_(resolver), inRoot_(path_ == "/") {}

Result<std::shared_ptr<const RootDir>> RootDir::Open(const std::string& path, Resolver resolver) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return sysError(errno);
  std::string canonical = real;
  std::free(real);
  Fd fd(::open(canonical.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return sysError(errno);
  return std::make_shared<const RootDir>(std::move(fd), std::move(canonical), resolver);
}

Result<Fd> RootDir::OpenAt(std::string_view sub, int flags) const {
  const std::string path(sub.empty() ? "." : sub);
  if (resolver_ == Resolver::automatic && haveOpenat2()) {
    const std::uint64_t resolve =
        RESOLVE_NO_MAGICLINKS | (inRoot_ ? RESOLVE_IN_ROOT : RESOLVE_BENEATH);
    for (int attempt = 0; attempt < kEagainRetries; ++attempt) {
      const long fd = openat2(fd_.get(), path.c_str(), flags, resolve);
      if (fd >= 0) return Fd(static_cast<int>(fd));
      // EAGAIN: a rename raced with the lookup. EXDEV below a root other than "/" may be an
      // absolute link that stays inside the root, which only the walker can tell.
      if (errno == EXDEV && !inRoot_) break;
      if (errno != EAGAIN) return sysError(errno);
    }
  }
  return walk(path, flags);
}

Result<std::pair<Fd, std::string>> RootDir::OpenParent(std::string_view sub) const {
  const std::size_t slash = sub.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? "." : sub.substr(0, slash);
  auto fd = OpenAt(parent, O_PATH | O_DIRECTORY);
  if (!fd) return fd.error();
  return std::pair{std::move(*fd), std::string(sub.substr(slash + 1))};
}

// One element at a time from O_PATH descriptors opened with O_NOFOLLOW; `stack` holds the
// folders walked so far (the root first) with the name each was opened by, so ".." never looks
// at the file system and cannot climb above the root.
Result<Fd> RootDir::walk(std::string_view sub, int flags) const {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<std::pair<Fd, std::string>> stack;
    stack.emplace_back(Fd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0)), ".");
    if (!stack.back().first) return sysError(errno);
    bool topIsDir = true;
    std::deque<std::string> parts;
    splitInto(sub, parts, false);
    int links = 0;
    while (!parts.empty()) {
      std::string name = std::move(parts.front());
      parts.pop_front();
      if (!topIsDir) return sysError(ENOTDIR);
      if (name == ".") continue;
      if (name == "..") {
        if (stack.size() == 1) return sysError(EXDEV);
        stack.pop_back();
        continue;
      }
      Fd fd(::openat(stack.back().first.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (!fd) return sysError(errno);
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0) return sysError(errno);
      if (S_ISLNK(st.st_mode)) {
        if (++links > kMaxLinks) return sysError(ELOOP);
        auto target = readLink(fd.get());
        if (!target) return target.error();
        if (target->empty()) return sysError(ENOENT);
        std::string_view rest = *target;
        if (rest.starts_with('/')) {
          if (!inRoot_) {
            if (!rest.starts_with(path_) ||
                (rest.size() > path_.size() && rest[path_.size()] != '/')) {
              return sysError(EXDEV);
            }
            rest.remove_prefix(path_.size());
          }
          stack.resize(1);
          topIsDir = true;
        }
        splitInto(rest, parts, true);
        continue;
      }
      topIsDir = S_ISDIR(st.st_mode);
      stack.emplace_back(std::move(fd), std::move(name));
    }

    if ((flags & O_DIRECTORY) && !topIsDir) return sysError(ENOTDIR);
    if (flags & O_PATH) return std::move(stack.back().first);
    if (stack.size() == 1) {
      Fd fd(::openat(stack[0].first.get(), ".", flags | O_CLOEXEC));
      if (!fd) return sysError(errno);
      return fd;
    }
    // Reopen the last element for real, still without following: ELOOP means it was swapped for
    // a link since it was walked; walk once more, then refuse.
    const auto& parent = stack[stack.size() - 2].first;
    Fd fd(::openat(parent.get(), stack.back().second.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (fd) return fd;
    if (errno != ELOOP) return sysError(errno);
  }
  return sysError(EXDEV);
}

int removeTree(int dirfd, const std::string& name) {
  if (::unlinkat(dirfd, name.c_str(), 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  Fd dir(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return errno == ENOENT ? 0 : errno;
  auto items = readDir(dir.get());
  if (!items) return items.error().value();
  for (const auto& item : *items) {
    if (int err = removeTree(dir.get(), item.name)) return err;
  }
  if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
  return errno;
}

Result<std::vector<DirItem>> readDir(int dirfd) {
  // fdopendir takes the descriptor; the caller keeps its own.
  const int own = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return sysError(errno);
  DIR* dir = ::fdopendir(own);
  if (!dir) {
    const int err = errno;
    ::close(own);
    return sysError(err);
  }
  ::rewinddir(dir);
  std::vector<DirItem> items;
  errno = 0;
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name != "." && name != "..") items.push_back({std::string(name), d->d_type});
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return sysError(err);
  return items;
}

}  // namespace hv::files
