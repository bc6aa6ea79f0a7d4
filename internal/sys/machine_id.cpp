#include "internal/sys/machine_id.h"

#include <algorithm>
#include <cctype>

#include "internal/sys/file.h"

namespace hv::sys {

std::string MachineID(const std::string& root) {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    auto text = ReadFile(root + path, 4096);
    if (!text) continue;
    std::string_view id = TrimSpace(*text);
    if (id.size() != 32 ||
        !std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c); })) {
      continue;
    }
    std::string out;
    for (std::size_t i = 0; i < id.size(); ++i) {
      if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(id[i])));
    }
    return out;
  }
  return "";
}

}  // namespace hv::sys
