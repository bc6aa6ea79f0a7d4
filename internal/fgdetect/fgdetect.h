// The host agent's foreground detection: the daemon's process-tree walk, with the tool table of
// the installed coding-agent integrations and the command lines of interpreter processes.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sys/proc_table.h"

namespace hv::fgdetect {

// The tool table from the agent integrations' foreground aliases, then the fixed extras; names
// trimmed and lower-cased, empty ones and repeats skipped.
std::vector<std::string> makeKnownTools(std::span<const std::string_view> aliases);

// The table of this program, made once.
std::span<const std::string_view> knownTools();

// The foreground application below the shell process `root`, or "" (also when the process table
// cannot be read). Blocking (reads /proc); keeps no state of its own, so it may run on several
// threads at once.
std::string Detect(sys::ProcTable& table, int root,
                   std::span<const std::string_view> tools = knownTools());

}  // namespace hv::fgdetect
