// Host key pins: the public key first seen for each host, kept in host-pins.json (one JSON object
// of host id to standard Base64 key, sorted, 0600 in a 0700 folder) and required of that host
// from then on.
//
// Rules: a host's first valid 32-byte key is pinned (trust on first use). Once a host has a pin,
// its pinned key is the one used: the same key passes, an empty key uses the pin, any other key
// (also one that is not a valid 32-byte key) is "host-key-changed", so no host list can turn
// end-to-end encryption off for a pinned host. TrustHostKey replaces a pin with a valid key.
// A pin file that cannot be decoded is moved aside to host-pins.json.bad (and logged), never
// silently overwritten; the table then starts empty. Writes are atomic and serialised, the newest
// table last.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/e2e/noise.h"
#include "internal/sys/errors.h"

namespace hv::desktop {

// host-pins.json in the per-user state folder.
std::string hostPinsPath();

class HostPins {
 public:
  explicit HostPins(std::string path) : path_(std::move(path)) {}

  // The key a session to `hostId` must use, or none (no end-to-end layer); the error
  // "host-key-changed" when the host's pin says otherwise. Pins on first use (and writes the file).
  sys::TextResult<std::optional<e2e::Key>> resolveHostKey(std::string_view hostId,
                                                          std::string_view pubB64);

  // Replaces the pin of `hostId` with `pubB64`; nothing when either is empty or the key is not
  // standard Base64 of 32 bytes.
  void TrustHostKey(std::string_view hostId, std::string_view pubB64);

 private:
  void loadLocked();
  void save();  // writes the table as it is now, unless a newer write already did

  const std::string path_;
  std::mutex pinMu_;
  bool loaded_ = false;
  std::map<std::string, std::string, std::less<>> pins_;
  std::uint64_t version_ = 0;  // of pins_, under pinMu_
  std::mutex saveMu_;
  std::uint64_t saved_ = 0;  // version last written, under saveMu_
};

// The 32-byte key in standard Base64, or none.
std::optional<e2e::Key> decodeHostKey(std::string_view pubB64);

// The process's own static key pair for end-to-end handshakes: made on first use, never stored.
// Both keys are zero when no pair could be made (every handshake then fails).
const e2e::KeyPair& clientStatic();

}  // namespace hv::desktop
