#include "internal/launch/windows_args.h"

namespace hv::launch {

void AppendWindowsProgram(std::string& out, std::string_view program) {
  bool quote = program.empty() || program.find_first_of(" \t") != std::string_view::npos;
  if (quote) out += '"';
  out += program;
  if (quote) out += '"';
}

void AppendWindowsArg(std::string& out, std::string_view arg, bool alwaysQuote) {
  if (!alwaysQuote && !arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) {
    out += arg;
    return;
  }
  out += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; elsewhere they are literal.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  out += '"';
}

}  // namespace hv::launch
