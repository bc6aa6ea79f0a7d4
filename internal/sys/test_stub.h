// Test helper: stand-in programs written as small shell scripts.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace hv::sys::testing {

// Writes an executable /bin/sh script at `path` whose body is `script`.
inline void WriteStubProgram(const std::string& path, const std::string& script) {
  {
    std::ofstream out(path, std::ios::trunc);
    out << "#!/bin/sh\n" << script << "\n";
  }
  chmod(path.c_str(), 0755);
}

// A stub that appends its arguments to `record`, one per line, then a line "--", and then runs
// `then` (for example "exit 1").
inline void WriteRecordingStub(const std::string& path, const std::string& record,
                               const std::string& then = "exit 0") {
  WriteStubProgram(path, "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record +
                             "'; done\necho -- >> '" + record + "'\n" + then);
}

}  // namespace hv::sys::testing
