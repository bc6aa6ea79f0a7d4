#include "internal/agenthooks/errors.h"

#include <string>

#include "internal/sys/errors.h"

namespace hv::agenthooks {
namespace {

std::string errcText(Errc e) {
  switch (e) {
    case Errc::no_home:
      return "home folder unknown";
    case Errc::invalid_json:
      return "settings file is not valid JSON";
    case Errc::not_an_object:
      return "settings file does not hold a JSON object";
    case Errc::multi_line_notify:
      return "codex notify setting spans several lines";
    case Errc::malformed_notify:
      return "codex notify setting is malformed";
    case Errc::unclosed_value:
      return "codex settings file ends inside an unclosed string or array";
  }
  return "agent hook error";
}

}  // namespace

const boost::system::error_category& Category() {
  static const sys::EnumCategory<Errc> category("hv.agenthooks", errcText);
  return category;
}

boost::system::error_code make_error_code(Errc e) {
  return {static_cast<int>(e), Category()};
}

}  // namespace hv::agenthooks
