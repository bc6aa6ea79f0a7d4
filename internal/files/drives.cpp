#include "internal/files/drives.h"

#include <cstdlib>

#include "internal/launch/home.h"

namespace hv::files {

namespace {

int letterIndex(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  return -1;
}

std::string canonical(std::string_view folder) {
  std::string clean = launch::cleanPath(folder);
  if (char* real = ::realpath(clean.c_str(), nullptr)) {
    clean = real;
    std::free(real);
  }
  return clean;
}

}  // namespace

DriveMap::DriveMap() {
  folders_[2] = "/";
}

DriveMap DriveMap::Parse(std::string_view spec) {
  DriveMap map;
  map.folders_ = {};
  while (!spec.empty()) {
    const std::size_t semi = spec.find(';');
    const std::string_view entry = spec.substr(0, semi);
    spec = semi == std::string_view::npos ? std::string_view() : spec.substr(semi + 1);
    if (entry.size() < 3 || entry[1] != '=' || entry[2] != '/') continue;
    const int i = letterIndex(entry[0]);
    if (i >= 0) map.folders_[i] = canonical(entry.substr(2));
  }
  return map;
}

DriveMap DriveMap::FromEnvironment() {
  const char* spec = std::getenv("HARVELIN_DRIVES");
  return spec && *spec ? Parse(spec) : DriveMap();
}

const std::string& DriveMap::Folder(char letter) const {
  static const std::string kNone;
  const int i = letterIndex(letter);
  return i < 0 ? kNone : folders_[i];
}

std::optional<std::pair<char, std::string>> DriveMap::Find(std::string_view path) const {
  std::optional<std::pair<char, std::string>> best;
  std::size_t bestLen = 0;
  for (int i = 0; i < 26; ++i) {
    const std::string& f = folders_[i];
    if (f.empty() || (best && f.size() <= bestLen)) continue;
    std::string_view rest;
    if (f == "/") {
      if (!path.starts_with('/')) continue;
      rest = path.substr(1);
    } else if (path == f) {
      rest = "";
    } else if (path.starts_with(f) && path.size() > f.size() && path[f.size()] == '/') {
      rest = path.substr(f.size() + 1);
    } else {
      continue;
    }
    best.emplace(static_cast<char>('A' + i), std::string(rest));
    bestLen = f.size();
  }
  return best;
}

}  // namespace hv::files
