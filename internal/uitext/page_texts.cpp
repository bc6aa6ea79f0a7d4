#include "internal/uitext/page_texts.h"

namespace hv::uitext {

boost::json::object PageTexts(const UiText& table, std::initializer_list<std::string_view> fields) {
  boost::json::object out;
  for (std::string_view name : fields) {
    for (const TextField& f : kTextFields) {
      if (f.name == name) out[name] = table.*f.member;
    }
  }
  return out;
}

}  // namespace hv::uitext
