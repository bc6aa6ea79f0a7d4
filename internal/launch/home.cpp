#include "internal/launch/home.h"

#include <unistd.h>

#include <vector>

#include "internal/sys/paths.h"

namespace hv::launch {

std::string expandHome(std::string_view path) {
  if (path.empty() || path[0] != '~') return std::string(path);
  std::string home = sys::HomeDir();
  if (home.empty()) return std::string(path);
  if (path.size() == 1) return home;
  if (path[1] != '/' && path[1] != '\\') return std::string(path);
  return cleanPath(home + "/" + std::string(path.substr(2)));
}

std::string resolvedDir(std::string_view cwd) {
  std::string dir = expandHome(cwd);
  return dir.empty() ? sys::HomeDir() : dir;
}

std::string cleanPath(std::string_view path) {
  bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string absPath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return cleanPath(path);
  std::vector<char> buf(4096);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return std::string(path);
  return cleanPath(std::string(buf.data()) + "/" + std::string(path));
}

std::string dirOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return cleanPath(slash == std::string_view::npos ? std::string_view()
                                                   : path.substr(0, slash + 1));
}

}  // namespace hv::launch
