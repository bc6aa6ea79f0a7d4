// The host agent's own state files (host id, host name, host key, language ...): the folder they
// live in and how an earlier installation's file beside the executable is taken over.
#pragma once

#include <string>
#include <string_view>

namespace hv::hoststate {

// "harvelin" in the user configuration folder (created 0700 with its parents), else the
// executable's folder, else ".".
std::string stateDir();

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

// A file left beside the executable is trusted only when it is ours and nobody else may write it.
bool adoptable(const std::string& path);

}  // namespace hv::hoststate
