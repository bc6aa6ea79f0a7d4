// The attach record: the one JSON line a client stream sends (after the end-to-end handshake,
// when it has one) to choose what it is served.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/sessmeta/sessmeta.h"

namespace hv::hostd {

struct P2PAttach {
  std::string token;
  std::string session;  // empty: a new session
  std::string shell;    // "attach": console mirroring
  std::string target;   // the console to mirror
  std::string proxy;
  sessmeta::Config config;  // a new session's launch configuration
  std::int64_t cols = 0;    // 0: the daemon's default
  std::int64_t rows = 0;
  bool events = false;
  std::string kind;  // "files", "forward", "adb", "adb-status", "adb-pair-host"; else a session
  std::string fwdDir;
  std::string fwdTarget;
  std::string code;
  std::string deviceId;
};

// Longest attach line read, its line feed included: a launch configuration with a whole
// environment fits; a longer line counts as undecodable.
inline constexpr std::size_t kMaxAttachLine = 1 << 20;

// The record of one line (without its line feed), decoded as Go fills the struct: keys match
// without regard to case, unknown keys are ignored, null leaves a field empty, and a value of the
// wrong type makes the line undecodable. The configuration must be an object (or null); its
// members are read as the launch configuration store reads them.
std::optional<P2PAttach> decodeP2PAttach(std::string_view line);

}  // namespace hv::hostd
