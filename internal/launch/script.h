// Startup scripts: their text per shell kind, the temporary file they live in, and the command
// line that runs them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <boost/system/result.hpp>

#include "internal/launch/launch.h"

namespace hv::launch {

enum class ScriptKind { PowerShell, Cmd, Posix };

// By the shell's file name: "powershell" or "pwsh" in it is PowerShell, "cmd" (or "cmd.exe") is
// cmd, anything else a POSIX shell.
ScriptKind kindOf(std::string_view shell);

// Every CR LF made LF, then every LF made CR LF.
std::string toCRLF(std::string_view s);

// Creates "harvelin-ws-<random digits>.<ext>" in the private temporary folder (exclusive create,
// mode 0600), writes content(path) into it and returns the path.
boost::system::result<std::string> writeTempScript(
    std::string_view ext, const std::function<std::string(const std::string& path)>& content);

// Writes the startup script for `shell` and returns the command line that runs it (the shell
// alone when the script cannot be written).
std::string buildWindowsCmdLine(std::string_view shell, const StartupSpec& spec);

}  // namespace hv::launch
