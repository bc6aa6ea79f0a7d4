// What a session's Windows-style command line runs on Linux.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/net/byte_stream.h"

namespace hv::session {

struct Command {
  std::string path;               // the executable, absolute or as found on the search path
  std::vector<std::string> argv;  // argv[0] as written in the command line
};

// The executable `name` names: a path containing '/' is taken as it is, anything else is looked
// up in the ':'-separated `searchPath`; both also without a trailing ".exe". Empty when none is
// an executable regular file.
std::string lookPath(std::string_view name, std::string_view searchPath);

// Splits `cmdLine` by the Windows rules and finds its program. Empty = `shell` alone;
// "powershell" and "pwsh" run pwsh with the same arguments when it is installed, else `shell`
// alone, as does "cmd". Errors: a NUL byte, a program that cannot be found.
net::Result<Command> resolveCommand(std::string_view cmdLine, std::string_view searchPath,
                                    const std::string& shell);

}  // namespace hv::session
