#include "hostd/bridge/attach_worker.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace hv::hostd {

void maybeRunAttachConsole(int argc, char** argv) {
  if (argc < 3 || std::string_view(argv[1]) != "attach-console") return;
  std::string_view text = argv[2];
  int pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || pid <= 0) {
    std::fputs("attach-console: bad pid\n", stderr);
    std::exit(2);
  }
  std::exit(runAttachConsole(pid));
}

int runAttachConsole(int /*pid*/) {
  // The console mirror is not part of this build yet.
  std::fputs("attach-console: console mirroring is not available\n", stderr);
  return 1;
}

}  // namespace hv::hostd
