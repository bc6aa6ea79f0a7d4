// The text messages a plaintext terminal client sends: {"type":"input","data":..} and
// {"type":"resize","cols":..,"rows":..}. Anything else a client types is raw input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/ipc/ipc.h"

namespace hv::hostd {

struct ControlMsg {
  std::string type;
  std::int64_t cols = 0;
  std::int64_t rows = 0;
  std::string data;
};

// Decodes like Go's encoding/json into the struct: a JSON object (or null) whose known keys,
// matched without regard to ASCII case, hold values of their type (null leaves a member empty);
// other keys are ignored. Anything else is nullopt.
std::optional<ControlMsg> decodeControlMsg(std::string_view text);

// What a client's text message sends to the daemon: a decoded "input" with data its bytes, a
// decoded "resize" with both sizes at least 1 a resize frame of their low 16 bits, any other
// decoded message nothing, and text that does not decode its bytes as input.
std::optional<ipc::Frame> frameForText(std::string_view text);

}  // namespace hv::hostd
