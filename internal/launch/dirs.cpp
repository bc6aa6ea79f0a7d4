#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "internal/jsonw/jsonw.h"
#include "internal/launch/home.h"
#include "internal/launch/launch.h"
#include "internal/sys/paths.h"

namespace hv::launch {
namespace {

// The file system's message in the form callers show: "<op> <path>: no such file or directory".
DirResult pathError(std::string_view op, std::string_view path, int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return {boost::system::in_place_error, std::string(op) + " " + std::string(path) + ": " + text};
}

char foldByte(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  return dir.ends_with('/') ? std::string(dir) + std::string(name)
                            : std::string(dir) + "/" + std::string(name);
}

// Creates `path` and its missing parents with `mode`; an existing folder is fine.
int mkdirAll(const std::string& path, mode_t mode, std::string& failed) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    failed = path;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  }
  std::string parent = dirOf(path);
  if (parent != path) {
    if (int err = mkdirAll(parent, mode, failed)) return err;
  }
  failed = path;
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return err;
  }
  return 0;
}

bool singleElement(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

bool lessFold(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(foldByte(x)) < static_cast<unsigned char>(foldByte(y));
  });
}

void sortEntries(std::vector<DirEntry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) {
    if (a.dir != b.dir) return a.dir;
    return lessFold(a.name, b.name);
  });
}

DirResult ListDir(std::string_view path) {
  std::string p = expandHome(path);
  if (p.empty()) return DirListing{.entries = {DirEntry{.name = "/", .dir = true}}};
  std::string abs = absPath(p);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(abs.c_str()), ::closedir);
  if (!dir) return pathError("open", abs, errno);

  DirListing listing{.path = abs, .parent = dirOf(abs)};
  if (listing.parent == abs) listing.parent.clear();
  errno = 0;
  while (const dirent* d = ::readdir(dir.get())) {
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry{.name = std::string(name)};
    std::string full = joinPath(abs, name);
    struct stat st {};
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN && ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) type = DT_DIR;
    entry.dir = type == DT_DIR;
    if (!entry.dir && ::stat(full.c_str(), &st) == 0) {
      entry.dir = S_ISDIR(st.st_mode);
      entry.mtime = st.st_mtim.tv_sec;
      entry.size = S_ISREG(st.st_mode) ? st.st_size : 0;
    }
    listing.entries.push_back(std::move(entry));
    errno = 0;
  }
  if (errno != 0) return pathError("readdirent", abs, errno);

  sortEntries(listing.entries);
  return listing;
}

DirResult Mkdir(std::string_view parent, std::string_view name) {
  if (!singleElement(name)) return {boost::system::in_place_error, "bad name"};
  std::string base = expandHome(parent);
  if (base.empty()) base = sys::HomeDir();
  if (base.empty()) base = ".";
  std::string target = absPath(joinPath(base, name));
  std::string failed;
  if (int err = mkdirAll(target, 0755, failed)) return pathError("mkdir", failed, err);
  return ListDir(target);
}

std::string EncodeDirListing(const DirListing& listing) {
  std::string out;
  jsonw::Writer w(out);
  w.BeginObject().Field("path", listing.path).Field("parent", listing.parent).Key("entries");
  w.BeginArray();
  for (const auto& e : listing.entries) {
    w.BeginObject()
        .Field("name", e.name)
        .Field("dir", e.dir)
        .Field("size", e.size, jsonw::OmitEmpty)
        .Field("mtime", e.mtime, jsonw::OmitEmpty)
        .EndObject();
  }
  w.EndArray().EndObject();
  return out;
}

}  // namespace hv::launch
