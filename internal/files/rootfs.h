// Root handles: a folder under which every path a client names is resolved, with no way out.
//
// A root is an O_PATH descriptor of its folder. Paths below it are opened with openat2 and
// RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS (RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS for the root
// "/", where absolute links keep their meaning), so ".." and links cannot lead outside and
// /proc's magic links are refused. Where openat2 is missing (ENOSYS, or EPERM under a seccomp
// filter), and for absolute links that point inside a root other than "/" (which BENEATH
// refuses), a walker in user space resolves one element at a time from O_PATH descriptors
// without ever letting the kernel follow a link: link texts are read with readlinkat and
// spliced in, an absolute one only when it names a place inside the root. Nothing under a root
// is ever opened by a path string.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/files/errors.h"

namespace hv::files {

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  // Gives up ownership; the caller closes the descriptor.
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// How paths below a root are resolved.
enum class Resolver {
  automatic,  // openat2 where the kernel has it, the walker where it has not
  walker,     // the walker alone
};

// Errors of this layer are errno values in the system category; EXDEV means the path would
// leave the root.
class RootDir {
 public:
  // Opens the folder `path` (absolute; its links resolved here) as a root.
  static Result<std::shared_ptr<const RootDir>> Open(const std::string& path, Resolver resolver);

  // Opens `sub` ("/"-separated and relative, "." for the root itself) below the root with the
  // open(2) `flags` (O_CLOEXEC is added; no O_CREAT). Links on the way, the last element's
  // included, are followed as long as they stay inside the root.
  Result<Fd> OpenAt(std::string_view sub, int flags) const;

  // The folder that holds `sub` (followed as OpenAt does, opened O_PATH) and the last element
  // of `sub`, for the operations on a name itself (remove, rename, create, lstat).
  Result<std::pair<Fd, std::string>> OpenParent(std::string_view sub) const;

  // The root folder with its links resolved.
  const std::string& Path() const { return path_; }

  RootDir(Fd fd, std::string path, Resolver resolver);

 private:
  Result<Fd> walk(std::string_view sub, int flags) const;

  Fd fd_;
  std::string path_;
  Resolver resolver_;
  bool inRoot_;  // the root is "/": absolute links resolve from it
};

// Removes `name` inside the folder `dirfd` with everything below it. Links are removed, never
// followed; a missing item is no error. Returns 0 or an errno value.
int removeTree(int dirfd, const std::string& name);

struct DirItem {
  std::string name;
  unsigned char type;  // d_type
};
// The entries of the open folder `dirfd` ("." and ".." left out), or an errno value.
Result<std::vector<DirItem>> readDir(int dirfd);

}  // namespace hv::files
