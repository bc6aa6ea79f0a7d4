// The desktop client's log file: desktop.log beside the executable, else harvelin-desktop.log in
// the per-user private folder. Lines start with the local date and the time in microseconds.
//
// A file above 2 MiB is emptied before use, but only while no running instance holds it: each
// instance keeps a shared lock on its log, and emptying needs the exclusive one. Files are opened
// without following a link at the last element, created 0600, and used only when they are ours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hv::desktop {

inline constexpr std::int64_t kLogLimit = 2097152;

// The candidates in order: <executable's folder>/desktop.log (when that folder is known), then
// <private folder>/harvelin-desktop.log.
std::vector<std::string> logCandidates();

// Opens the first candidate that can be used and sends the program's log there; returns its
// path, or "" when none opens (the log stays on standard error).
std::string initLog(const std::vector<std::string>& candidates);

}  // namespace hv::desktop
