// The host agent's per-user state: the state folder and its files, the log folder, host names,
// the machine id and the connect token.
#pragma once

#include <string>
#include <string_view>

#include "internal/hoststate/hoststate.h"

namespace hv::hostd {

// The executable's folder, else "."; hostLogPath joins a file name to it.
std::string hostLogDir();
std::string hostLogPath(std::string_view name);

// The executable's folder joined with `name`, or `name` itself when that folder is unknown.
std::string besideExe(std::string_view name);

// The state files themselves are shared with other host-agent components.
using hoststate::readHostID;
using hoststate::statePath;
using hoststate::writeStateFile;

std::string savedHostName();
void saveHostName(std::string_view name);
std::string effectiveHostName();
std::string defaultHostName();
// The system's host name with one trailing "." and then a trailing ".local" removed;
// "harvelin-host" when nothing is left.
std::string trimHostName(std::string_view raw);

// The agent-notification program beside the executable; "hvnotify" when that folder is unknown.
std::string hvnotifyBinPath();

// "win-" and the machine's GUID text; "" when it cannot be read.
std::string machineID();

// The connect token when HARVELIN_TOKEN is empty: the stored one, else an earlier
// installation's "conn-token.txt" beside the executable (then stored), else a new one.
std::string loadOrCreateConnToken();

}  // namespace hv::hostd
