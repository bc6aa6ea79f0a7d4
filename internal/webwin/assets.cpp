#include "internal/webwin/assets.h"

#include <algorithm>
#include <array>
#include <utility>

namespace hv::webwin {

AssetTable::AssetTable(std::span<const Asset> rows) : rows_(rows.begin(), rows.end()) {
  std::sort(rows_.begin(), rows_.end(),
            [](const Asset& a, const Asset& b) { return a.path < b.path; });
}

const Asset* AssetTable::Find(std::string_view path) const {
  if (path.empty() || path == "/") path = "/index.html";
  auto it = std::lower_bound(rows_.begin(), rows_.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  return it != rows_.end() && it->path == path ? &*it : nullptr;
}

std::string_view MimeType(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
  }};
  auto dot = path.rfind('.');
  if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
    std::string_view ext = path.substr(dot);
    for (const auto& [e, type] : kTypes) {
      if (std::equal(e.begin(), e.end(), ext.begin(), ext.end(),
                     [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b + 32 : b); })) {
        return type;
      }
    }
  }
  return "application/octet-stream";
}

}  // namespace hv::webwin
