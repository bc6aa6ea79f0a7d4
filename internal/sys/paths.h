// Where things live: the user's folders, the private temporary folder, the running executable.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <system_error>

#include <boost/system/result.hpp>

namespace hv::sys {

// The operating-system word sent where the system names its platform.
inline constexpr std::string_view kOS = "linux";

// The user configuration folder: $XDG_CONFIG_HOME when absolute, else $HOME/.config (home from the
// passwd entry when $HOME is unset). Empty when neither can be determined.
std::string ConfigDir();

// The per-user state folder the programs share: <ConfigDir>/harvelin, else (configuration folder
// unknown) the private temporary folder; "" when neither is usable. Not created here.
std::string StateDir();

// The user's home folder: $HOME, else the passwd entry; empty when unknown.
std::string HomeDir();

// The per-user private folder for secrets and temporary scripts that have no better place:
// $XDG_RUNTIME_DIR/harvelin, else /tmp/harvelin-<uid>. Created 0700 when missing. Refused (an
// error) unless it is a real directory (not a link) owned by the effective user and not writable
// by group or others.
boost::system::result<std::string> PrivateTempDir();

// Creates `dir` and its missing parents with `mode` (less the umask); folders that exist already
// are left as they are.
std::error_code MakeDirs(const std::string& dir, mode_t mode);

// Creates `dir` and its missing parents with mode 0700 and makes `dir` itself a private folder:
// a real directory owned by us whose mode is set to exactly 0700.
std::error_code EnsurePrivateDir(const std::string& dir);

// Absolute path of the running executable (/proc/self/exe, " (deleted)" removed); empty on error.
std::string SelfExe();

// Folder of the running executable; empty on error.
std::string SelfDir();

// A deployment setting: the environment variable `env` when set and not empty, else `builtIn`.
std::string Setting(const char* env, std::string_view builtIn);

// File name of a sibling program on this platform: the base name itself on Linux ("hvnotify"). A
// trailing ".exe" in `base` is dropped.
std::string ExeName(std::string_view base);

}  // namespace hv::sys
