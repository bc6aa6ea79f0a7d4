// Fills the placeholders of an interface text.
#pragma once

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>

namespace hv::uitext {

// One value for a placeholder: a text, or an integer written in decimal.
class FillArg {
 public:
  FillArg(std::string_view text) : text_(text) {}
  FillArg(const char* text) : text_(text) {}
  FillArg(const std::string& text) : text_(text) {}
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) FillArg(I value)
      : text_(std::to_string(value)) {}

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Replaces each "%s" and "%d" of `pattern` by the next argument, in order, and "%%" by "%". The
// pattern is never handed to printf: arguments are inserted as they are, whatever they contain.
// A placeholder without an argument left stays as written; arguments beyond the last placeholder
// are ignored; any other "%" is copied.
std::string Fill(std::string_view pattern, std::initializer_list<FillArg> args = {});

}  // namespace hv::uitext
