#include "internal/webwin/assets.h"

#include <algorithm>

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

}  // namespace hv::webwin
