// The machine's stable identifier.
#pragma once

#include <string>

namespace hv::sys {

// The 32 hex digits of /etc/machine-id (else /var/lib/dbus/machine-id) in the 8-4-4-4-12 form of
// a GUID; "" when neither file holds such an id. `root` prefixes both paths (tests).
std::string MachineID(const std::string& root = "");

}  // namespace hv::sys
