// The line logger every program uses: "YYYY/MM/DD HH:MM:SS " in local time, then the message.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace hv::sys {

// Writes one line (prefix, text, line feed) with a single write to the current sink; thread-safe.
void LogLine(std::string_view text);

// Formats with fmt (type-checked at compile time) and logs one line.
template <typename... Args>
void Log(fmt::format_string<Args...> format, Args&&... args) {
  LogLine(fmt::format(format, std::forward<Args>(args)...));
}

// The descriptor lines go to (default 2, standard error). The logger does not own it.
void SetLogFd(int fd);

// Adds microseconds to the time stamp ("YYYY/MM/DD HH:MM:SS.uuuuuu ").
void SetLogMicroseconds(bool on);

// The prefix for a given time, exposed for tests.
std::string LogPrefix(std::chrono::system_clock::time_point when, bool microseconds);

}  // namespace hv::sys
