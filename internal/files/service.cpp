#include "internal/files/service.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "internal/files/clean.h"
#include "internal/files/mime.h"
#include "internal/launch/home.h"
#include "internal/sys/file.h"
#include "internal/sys/paths.h"

namespace hv::files {

namespace {

using launch::DirEntry;
using launch::DirListing;

bool isDriveBase(std::string_view base) {
  return base.size() == 3 && base[1] == ':' && base[2] == '\\';
}

// `sub` below `base` in the client's form: backslashes below a drive, "/" below a local folder.
std::string nativeJoin(std::string_view base, std::string_view sub) {
  if (sub == ".") return std::string(base);
  std::string out(base);
  if (isDriveBase(base)) {
    for (char c : sub) out += c == '/' ? '\\' : c;
    return out;
  }
  if (!out.ends_with('/')) out += '/';
  out.append(sub);
  return out;
}

// The name shown for a root itself: the last element of `base`, or, for a drive, "C:".
std::string baseName(std::string_view base) {
  while (base.size() > 1 && (base.back() == '\\' || base.back() == '/')) base.remove_suffix(1);
  if (base == "\\" || base == "/" || base.empty()) return "/";
  const std::size_t sep = base.find_last_of("/\\");
  return std::string(sep == std::string_view::npos ? base : base.substr(sep + 1));
}

std::string lastElement(std::string_view sub) {
  const std::size_t slash = sub.rfind('/');
  return std::string(slash == std::string_view::npos ? sub : sub.substr(slash + 1));
}

error_code lastErrno() {
  return wrapFS(errno);
}

// The home folder with its links resolved; it must be an existing folder.
Result<std::string> homeRoot() {
  const std::string home = sys::HomeDir();
  if (home.empty()) return Errc::no_home;
  char* real = ::realpath(home.c_str(), nullptr);
  if (!real) return Errc::root_unavailable;
  std::string path = real;
  std::free(real);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Errc::root_unavailable;
  return path;
}

}  // namespace

Service::Service(asio::any_io_executor disk, Options options)
    : disk_(std::move(disk)), options_(std::move(options)) {}

bool Service::tryTake(std::atomic<int>& used, int limit) {
  int n = used.load();
  while (n < limit) {
    if (used.compare_exchange_weak(n, n + 1)) return true;
  }
  return false;
}

Result<std::shared_ptr<const RootDir>> Service::computerRoot(char letter) {
  std::lock_guard lock(cmu_);
  auto it = croots_.find(letter);
  if (it != croots_.end()) return it->second;
  const std::string& folder = options_.drives.Folder(letter);
  if (folder.empty()) return Errc::no_such_file;
  auto root = RootDir::Open(folder, options_.resolver);
  if (!root) return wrapFS(root.error().value());
  croots_.emplace(letter, *root);
  return *root;
}

Result<Location> Service::open(std::string_view root, std::string_view rel) {
  if (root == "computer") {
    auto clean = cleanRelComputer(rel);
    if (!clean) return clean.error();
    if (*clean == ".") return Location{.sub = ".", .rel = ".", .top = true};
    auto handle = computerRoot((*clean)[0]);
    if (!handle) return handle.error();
    return Location{.root = std::move(*handle),
                    .base = clean->substr(0, 2) + "\\",
                    .sub = clean->size() > 2 ? clean->substr(3) : ".",
                    .rel = *clean};
  }
  if (root.empty()) return Errc::missing_root;
  if (root != "home") return Errc::unknown_root;
  auto path = homeRoot();
  if (!path) return path.error();
  auto clean = cleanRel(rel);
  if (!clean) return clean.error();
  auto handle = RootDir::Open(*path, options_.resolver);
  if (!handle) return wrapFS(handle.error().value());
  return Location{.root = std::move(*handle), .base = *path, .sub = *clean, .rel = *clean};
}

DirListing Service::driveListing() const {
  DirListing listing;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string& folder = options_.drives.Folder(letter);
    struct stat st {};
    if (!folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      listing.entries.push_back({.name = std::string{letter, ':'}, .dir = true});
    }
  }
  return listing;
}

Result<DirListing> Service::listAt(const Location& loc) {
  auto fd = loc.root->OpenAt(loc.sub, O_PATH);
  if (!fd) return wrapFS(fd.error().value());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return lastErrno();
  if (!S_ISDIR(st.st_mode)) return Errc::not_a_directory;
  Fd dir(::openat(fd->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return lastErrno();
  auto items = readDir(dir.get());
  if (!items) return wrapFS(items.error().value());

  DirListing listing;
  listing.path = nativeJoin(loc.base, loc.sub);
  if (loc.sub != ".") {
    listing.parent =
        loc.sub.find('/') == std::string::npos ? loc.base : nativeJoin(loc.base, folderOf(loc.sub));
  }
  for (auto& item : *items) {
    // Clients read a backslash as "/": such a name would address another file.
    if (item.name.find('\\') != std::string::npos) continue;
    DirEntry entry{.name = std::move(item.name), .dir = item.type == DT_DIR};
    if (::fstatat(dir.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) {
        // Followed through the root (so a link to a sibling works); one that leads nowhere or
        // outside keeps its own values.
        struct stat target {};
        auto t = loc.root->OpenAt(joinRel(loc.sub, entry.name), O_PATH);
        if (t && ::fstat(t->get(), &target) == 0) st = target;
      }
      entry.dir = S_ISDIR(st.st_mode);
      entry.mtime = st.st_mtim.tv_sec;
      entry.size = S_ISREG(st.st_mode) ? st.st_size : 0;
    }
    listing.entries.push_back(std::move(entry));
  }
  launch::sortEntries(listing.entries);
  return listing;
}

Result<DirListing> Service::List(std::string_view root, std::string_view rel) {
  auto loc = open(root, rel);
  if (!loc) return loc.error();
  if (loc->top) return driveListing();
  return listAt(*loc);
}

Result<Stat> Service::StatPath(std::string_view root, std::string_view rel) {
  auto loc = open(root, rel);
  if (!loc) return loc.error();
  if (loc->top) return Stat{.name = "Computer", .dir = true};
  auto fd = loc->root->OpenAt(loc->sub, O_PATH);
  if (!fd) return wrapFS(fd.error().value());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return lastErrno();
  Stat out{.name = loc->sub == "." ? baseName(loc->base) : lastElement(loc->sub),
           .dir = S_ISDIR(st.st_mode),
           .size = S_ISREG(st.st_mode) ? st.st_size : 0,
           .mtime = st.st_mtim.tv_sec};
  if (S_ISREG(st.st_mode)) {
    auto mt = mimeAndText(loc->sub, [&](std::span<char> buf) -> std::size_t {
      auto file = loc->root->OpenAt(loc->sub, O_RDONLY | O_NONBLOCK | O_NOCTTY);
      struct stat fst {};
      if (!file || ::fstat(file->get(), &fst) != 0 || !S_ISREG(fst.st_mode)) return 0;
      const ssize_t n = ::pread(file->get(), buf.data(), buf.size(), 0);
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    });
    out.mime = std::move(mt.mime);
    out.text = mt.text;
  }
  return out;
}

Result<DirListing> Service::Mkdir(std::string_view root, std::string_view rel,
                                  std::string_view name) {
  if (!validName(name)) return Errc::bad_folder_name;
  auto loc = open(root, rel);
  if (!loc) return loc.error();
  if (loc->top) return Errc::cannot_create_here;
  auto dir = loc->root->OpenAt(loc->sub, O_PATH | O_DIRECTORY);
  if (!dir) return wrapFS(dir.error().value());
  if (::mkdirat(dir->get(), std::string(name).c_str(), 0755) != 0 && errno != EEXIST) {
    return lastErrno();
  }
  return List(root, joinRel(loc->rel, name));
}

Result<DirListing> Service::Delete(std::string_view root, std::string_view rel) {
  auto loc = open(root, rel);
  if (!loc) return loc.error();
  if (loc->top || loc->sub == ".") return Errc::cannot_delete;
  auto parent = loc->root->OpenParent(loc->sub);
  if (!parent) return wrapFS(parent.error().value());
  if (int err = removeTree(parent->first.get(), parent->second)) return wrapFS(err);
  return List(root, folderOf(loc->rel));
}

Result<DirListing> Service::Rename(std::string_view root, std::string_view rel,
                                   std::string_view name) {
  if (!validName(name)) return Errc::bad_name;
  auto loc = open(root, rel);
  if (!loc) return loc.error();
  if (loc->top || loc->sub == ".") return Errc::cannot_rename;
  auto parent = loc->root->OpenParent(loc->sub);
  if (!parent) return wrapFS(parent.error().value());
  const int dir = parent->first.get();
  const std::string& from = parent->second;
  const std::string to(name);
  struct stat st {};
  if (from == to) {
    if (::fstatat(dir, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return lastErrno();
  } else if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return Errc::name_taken;
    // File systems without RENAME_NOREPLACE: check, then rename.
    if (errno != EINVAL) return lastErrno();
    if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Errc::name_taken;
    if (::renameat(dir, from.c_str(), dir, to.c_str()) != 0) return lastErrno();
  }
  return List(root, folderOf(loc->rel));
}

std::optional<Service::Located> Service::Locate(std::string_view path) const {
  std::string p = launch::expandHome(sys::TrimSpace(path));
  if (p.empty()) return std::nullopt;
  char* real = p.starts_with('/') ? ::realpath(p.c_str(), nullptr) : nullptr;
  if (real) {
    struct stat st {};
    if (::stat(real, &st) == 0 && S_ISDIR(st.st_mode)) p = real;
    std::free(real);
  }
  p = launch::cleanPath(p);
  std::string rel;
  const bool volume = p.size() >= 2 && p[1] == ':' &&
                      ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
  if (volume) {
    rel = p;
  } else if (auto drive = options_.drives.Find(p)) {
    rel = std::string{drive->first, ':'};
    if (!drive->second.empty()) rel += "/" + drive->second;
  } else {
    return std::nullopt;
  }
  // The same form a client's path would take; a path that does not clean is not offered.
  auto clean = cleanRelComputer(rel);
  if (!clean || *clean == ".") return std::nullopt;
  return Located{"computer", std::move(*clean)};
}

}  // namespace hv::files
