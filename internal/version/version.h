// Program versions and the --hvversion flag.
#pragma once

#include <string>
#include <string_view>

namespace hv::version {

inline constexpr std::string_view kVersion = "1.0.3";
inline constexpr int kBuild = 10311;

// The session daemon reports its own version.
inline constexpr std::string_view kSessionDaemonVersion = "1.0.1";
inline constexpr int kSessionDaemonBuild = 10245;

// "<program> <version> (<build>)" as the flag prints it, without the line end.
std::string VersionLine(std::string_view program, std::string_view version, int build);

// When any argument after the program name is exactly "--hvversion", prints
// "<program> 1.0.3 (10311)" and a line end to standard output and exits with status 0.
void PrintIfVersionFlag(std::string_view program, int argc, const char* const* argv);

}  // namespace hv::version
