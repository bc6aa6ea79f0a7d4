#include "internal/files/clean.h"

#include <algorithm>

#include "internal/launch/home.h"

namespace hv::files {

namespace {

bool isAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Steps shared by both roots: separators, NUL, empty, rooted, lexical clean, escape.
Result<std::string> cleanCommon(std::string_view rel) {
  std::string p(rel);
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.find('\0') != std::string::npos) return Errc::bad_path;
  if (p.empty()) return std::string(".");
  if (p[0] == '/') return Errc::not_root_relative;
  p = launch::cleanPath(p);
  if (p == ".." || p.starts_with("../")) return Errc::escapes_root;
  return p;
}

}  // namespace

Result<std::string> cleanRel(std::string_view rel) {
  auto p = cleanCommon(rel);
  if (p && p->find(':') != std::string::npos) return Errc::bad_path;
  return p;
}

Result<std::string> cleanRelComputer(std::string_view rel) {
  auto p = cleanCommon(rel);
  if (!p || *p == ".") return p;
  const std::string_view s = *p;
  const std::size_t slash = s.find('/');
  const std::string_view drive = s.substr(0, slash);
  const std::string_view rest = slash == std::string_view::npos ? "" : s.substr(slash + 1);
  if (drive.size() != 2 || !isAsciiLetter(drive[0]) || drive[1] != ':' ||
      rest.find(':') != std::string_view::npos) {
    return Errc::bad_path;
  }
  std::string out{static_cast<char>(drive[0] & ~0x20), ':'};
  if (!rest.empty()) out.append("/").append(rest);
  return out;
}

std::string folderOf(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? "." : std::string(rel.substr(0, slash));
}

std::string joinRel(std::string_view rel, std::string_view name) {
  if (rel == ".") return std::string(name);
  std::string out(rel);
  out.append("/").append(name);
  return out;
}

bool validName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace hv::files
