// Windows command lines: the argument-splitting rules of CommandLineToArgvW.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hv::sys {

// Splits a Windows command line into arguments by the rules of CommandLineToArgvW:
// - the program name (first argument) ends at the first blank or tab outside double quotes;
//   quotes in it only group and backslashes are literal;
// - later arguments are separated by blanks and tabs outside quotes;
// - 2n backslashes followed by a quote give n backslashes and the quote toggles quoting;
//   2n+1 backslashes followed by a quote give n backslashes and a literal quote;
//   backslashes not followed by a quote are literal;
// - inside quotes, a doubled quote ("") gives one literal quote and stays in quoting mode;
// - "" alone gives an empty argument.
// An empty or blank line gives no arguments.
std::vector<std::string> SplitWindowsCommandLine(std::string_view line);

}  // namespace hv::sys
