// The error vocabulary shared by every component.
//
// - Failures that code decides on are error_codes of a component's enum; its category is made by
//   EnumCategory, named "hv.<component>", and its message is the exact text users and logs see.
//   Callers compare codes, never texts.
// - Failures that are only their text (what a service or a transport said, shown as is) are a
//   TextError, carried in a TextResult.
#pragma once

#include <cerrno>
#include <string>
#include <type_traits>

#include <boost/assert/source_location.hpp>
#include <boost/system/error_category.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

namespace hv::sys {

// An error category for the values of `Enum`: `name` is "hv.<component>", `text` gives each
// value's message. Made once per enum, as a function-local static:
//
//   const boost::system::error_category& Category() {
//     static const sys::EnumCategory<Errc> category("hv.quic", errcText);
//     return category;
//   }
template <typename Enum>
class EnumCategory final : public boost::system::error_category {
 public:
  using TextOf = std::string (*)(Enum);
  EnumCategory(const char* name, TextOf text) : name_(name), text_(text) {}

  const char* name() const noexcept override { return name_; }
  std::string message(int ev) const override { return text_(static_cast<Enum>(ev)); }

 private:
  const char* name_;
  TextOf text_;
};

// The calling thread's errno as an error code (it converts to std::error_code too).
inline boost::system::error_code LastError() {
  return {errno, boost::system::generic_category()};
}

// An error that is only its text, the form in which service and transport failures reach users.
// The text may be empty (a service that refused without saying why).
struct TextError {
  std::string text;
};
[[noreturn]] void throw_exception_from_error(const TextError& e, const boost::source_location& loc);

// A text value converts to both sides of TextResult<std::string>: return it with
// boost::system::in_place_value.
template <typename T>
using TextResult = boost::system::result<T, TextError>;

}  // namespace hv::sys
