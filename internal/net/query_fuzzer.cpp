// ParseQuery on any text: no crash, and what it returns survives QueryEscape and a second parse.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/net/query.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using hv::net::ParseQuery;
  using hv::net::QueryEscape;
  auto pairs = ParseQuery(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string again;
  for (const auto& [k, v] : pairs) {
    if (!again.empty()) again += '&';
    again += QueryEscape(k) + "=" + QueryEscape(v);
  }
  if (ParseQuery(again) != pairs) std::abort();
  return 0;
}
