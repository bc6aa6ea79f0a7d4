#include "internal/jsonw/go_json.h"

#include <limits>

namespace hv::jsonw {

namespace json = boost::json;

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool readString(const json::value& v, std::string* out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  *out = std::string(v.get_string());
  return true;
}

bool readInt(const json::value& v, std::int64_t* out) {
  if (v.is_null()) return true;
  if (v.is_int64()) {
    *out = v.get_int64();
    return true;
  }
  if (v.is_uint64() && v.get_uint64() <= std::numeric_limits<std::int64_t>::max()) {
    *out = static_cast<std::int64_t>(v.get_uint64());
    return true;
  }
  return false;
}

bool readBool(const json::value& v, bool* out) {
  if (v.is_null()) return true;
  if (!v.is_bool()) return false;
  *out = v.get_bool();
  return true;
}

}  // namespace hv::jsonw
