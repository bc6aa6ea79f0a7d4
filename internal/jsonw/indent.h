// Lays out JSON text the way Go does: re-indented as json.MarshalIndent writes it, or compacted
// as json.Compact leaves it.
#pragma once

#include <string>
#include <string_view>

namespace hv::jsonw {

// `compact` must be JSON without insignificant white space (as jsonw writes it). Every member and
// element goes on its own line, indented by `indent` per level, with ": " after keys; empty
// objects and arrays stay "{}" and "[]". No line feed at the end.
std::string IndentJSON(std::string_view compact, std::string_view indent);

// `json` must be valid JSON. The white space between its tokens is dropped; strings stay as
// they are.
std::string CompactJSON(std::string_view json);

}  // namespace hv::jsonw
