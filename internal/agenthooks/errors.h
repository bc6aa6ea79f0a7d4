// Why a hook installer refused to touch a settings file.
#pragma once

#include <boost/system/error_code.hpp>

namespace hv::agenthooks {

enum class Errc {
  no_home = 1,        // the user's home folder is unknown
  invalid_json,       // the settings file does not parse as JSON
  not_an_object,      // it parses, but its top level is not an object (null, an array, ...)
  multi_line_notify,  // Codex's notify value spans several lines, which a line edit would break
  malformed_notify,   // Codex's notify line cannot be edited into one that stays valid
  unclosed_value,     // Codex's file ends inside a string or array, where a line added would land
};

const boost::system::error_category& Category();
boost::system::error_code make_error_code(Errc e);

}  // namespace hv::agenthooks

template <>
struct boost::system::is_error_code_enum<hv::agenthooks::Errc> : std::true_type {};
