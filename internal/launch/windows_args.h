// Quoting for Windows command lines, the inverse of sys::SplitWindowsCommandLine.
#pragma once

#include <string>
#include <string_view>

namespace hv::launch {

// Appends the program name: between double quotes when it holds a blank or tab (quotes in a
// program name only group, so a name holding '"' cannot be written and must not be passed).
void AppendWindowsProgram(std::string& out, std::string_view program);

// Appends one later argument so that splitting gives it back unchanged: bare when it is not empty
// and holds no blank, tab or quote (and `alwaysQuote` is false), else between double quotes with
// backslashes doubled before a quote and at the end, and quotes escaped.
void AppendWindowsArg(std::string& out, std::string_view arg, bool alwaysQuote = false);

}  // namespace hv::launch
