// Files built into a program (a web page's bundle) and served from memory.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace hv::webwin {

struct Asset {
  std::string_view path;  // from "/", e.g. "/index.html"
  std::string_view data;
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const Asset> rows);

  // The file at `path` ("/" and "" are "/index.html"); null when there is none.
  const Asset* Find(std::string_view path) const;
  std::span<const Asset> All() const { return rows_; }

 private:
  std::vector<Asset> rows_;  // sorted by path
};

}  // namespace hv::webwin
