// Text forms of Go's standard library that logs and messages must match byte for byte.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace hv::sys {

// strconv.Quote (fmt's %q): the text in double quotes; quotes, backslashes, control characters,
// invalid UTF-8 and code points that are not printable escaped the way Go escapes them.
std::string GoQuote(std::string_view s);

// time.Duration's String for a whole number of seconds: "0s", "3s", "5m0s", "1h0m0s", "-1m30s".
std::string GoDuration(std::chrono::seconds d);

}  // namespace hv::sys
