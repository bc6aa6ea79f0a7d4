// Query::Parse on any text: no crash, and what it returns survives QueryEscape and a second parse.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "internal/net/http_client.h"
#include "internal/net/query.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using hv::net::Query;
  using hv::net::QueryEscape;
  Query q = Query::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string again;
  for (const auto& [k, v] : q.Items()) {
    if (!again.empty()) again += '&';
    again += QueryEscape(k) + "=" + QueryEscape(v);
  }
  if (Query::Parse(again).Items() != q.Items()) std::abort();
  return 0;
}
