#include "internal/uitext/fill.h"

namespace hv::uitext {

std::string Fill(std::string_view pattern, std::initializer_list<FillArg> args) {
  std::string out;
  out.reserve(pattern.size());
  auto next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    char verb = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (c != '%' || (verb != '%' && verb != 's' && verb != 'd')) {
      out += c;
      continue;
    }
    ++i;
    if (verb == '%') {
      out += '%';
    } else if (next != args.end()) {
      out += (next++)->text();
    } else {
      out += '%';
      out += verb;
    }
  }
  return out;
}

}  // namespace hv::uitext
