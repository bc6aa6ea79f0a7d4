// decodeOpenMsg on any text, and the label of whatever pair it yields: no crash, and a label
// never holds a control byte.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hostd/relay/relay_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = hv::hostd::decodeOpenMsg(text);
  std::string label = hv::hostd::pairingLabel(m ? m->pair : text);
  if (label.size() > 14) std::abort();
  for (unsigned char c : label) {
    if (c < 0x20 || c == 0x7f) std::abort();
  }
  return 0;
}
