// The host agent's per-user state: the state folder and its files, the log folder, host names,
// the machine id and the connect token.
#pragma once

#include <string>
#include <string_view>

namespace hv::hostd {

// The executable's folder, else "."; hostLogPath joins a file name to it.
std::string hostLogDir();
std::string hostLogPath(std::string_view name);

// "harvelin" in the user configuration folder (created 0700 with its parents), else the
// executable's folder, else ".".
std::string stateDir();

// The executable's folder joined with `name`, or `name` itself when that folder is unknown.
std::string besideExe(std::string_view name);

// The full path of a state file. A file of the same name beside the executable (left by an
// earlier installation) is copied into the state folder on first use when the state folder has
// none; only a file that is ours and not writable by others is adopted.
std::string statePath(std::string_view name);
// statePath with the folders given; `exeDir` empty when unknown.
std::string statePathIn(const std::string& stateFolder, const std::string& exeDir,
                        std::string_view name);

// The file's content without surrounding white space; "" when it cannot be read (also when it is
// a link or not ours).
std::string readHostID(const std::string& path);

// Replaces a state file atomically with `data` and mode 0600; errors are ignored.
void writeStateFile(const std::string& path, std::string_view data);

std::string savedHostName();
void saveHostName(std::string_view name);
std::string effectiveHostName();
std::string defaultHostName();
// The system's host name with one trailing "." and then a trailing ".local" removed;
// "harvelin-host" when nothing is left.
std::string trimHostName(std::string_view raw);

// "win-" and the machine's GUID text; "" when it cannot be read.
std::string machineID();

// The connect token when HARVELIN_TOKEN is empty: the stored one, else an earlier
// installation's "conn-token.txt" beside the executable (then stored), else a new one.
std::string loadOrCreateConnToken();

}  // namespace hv::hostd
