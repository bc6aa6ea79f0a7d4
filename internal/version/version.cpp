#include "internal/version/version.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace hv::version {

std::string VersionLine(std::string_view program, std::string_view version, int build) {
  std::string line(program);
  line += ' ';
  line += version;
  line += " (";
  line += std::to_string(build);
  line += ')';
  return line;
}

void PrintIfVersionFlag(std::string_view program, int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--hvversion") {
      std::printf("%s\n", VersionLine(program, kVersion, kBuild).c_str());
      std::fflush(stdout);
      std::exit(0);
    }
  }
}

}  // namespace hv::version
