// The host's long-lived key pair (host-key.txt in the state folder) and the identity that host
// handshakes answer with once the host is registered.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/e2e/noise.h"

namespace hv::e2e {

// The pair in host-key.txt ("<base64 private>:<base64 public>", mode 0600). A missing file is
// created with a new pair; a malformed one is logged and replaced. A file that is there but cannot
// be read (not ours, no permission, not a regular file) is logged and left alone, and the process
// uses a pair of its own. A new pair that cannot be saved is kept for the rest of the process (and
// saving is tried again on later calls), so every caller sees one pair. Empty only when no pair
// could be made.
std::optional<KeyPair> loadOrCreateHostKey();

// Standard Base64 of the host's public key; "" when there is none.
std::string hostPubKeyB64();

struct E2EIdentity {
  KeyPair key;
  std::string hostID;
  bool ready = false;  // a key pair and a host id are known
};

// Stores the host key pair with the host id given at registration.
void setE2EIdentity(std::string hostID);
E2EIdentity e2eIdentity();

}  // namespace hv::e2e
