// Re-indents compact JSON the way Go's json.MarshalIndent lays it out.
#pragma once

#include <string>
#include <string_view>

namespace hv::jsonw {

// `compact` must be JSON without insignificant white space (as jsonw writes it). Every member and
// element goes on its own line, indented by `indent` per level, with ": " after keys; empty
// objects and arrays stay "{}" and "[]". No line feed at the end.
std::string IndentJSON(std::string_view compact, std::string_view indent);

}  // namespace hv::jsonw
