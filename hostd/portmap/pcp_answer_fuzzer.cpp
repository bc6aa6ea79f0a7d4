// PCP answers from an untrusted gateway: never a crash, and an address only for a whole,
// successful MAP answer.
#include <cstdlib>

#include "hostd/portmap/pcp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> answer(data, size);
  for (std::uint32_t lifetime : {3600u, 0u}) {
    auto wan = hv::portmap::parsePCPAnswer(answer, 41800, lifetime);
    if (wan && (size < hv::portmap::kPCPSize || data[0] != 2 || data[1] != 0x81 || data[3] != 0)) {
      std::abort();
    }
  }
  return 0;
}
