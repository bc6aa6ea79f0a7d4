// NAT-PMP answers from an untrusted gateway: never a crash or a read past the datagram, and an
// answer only for a version 0 answer opcode of its full size.
#include <cstdlib>

#include "hostd/portmap/natpmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto answer = hv::portmap::parseNATPMPAnswer(std::span(data, size));
  if (!answer) return 0;
  const std::size_t need = answer->op == 0x80 ? 12 : 16;
  if (data[0] != 0 || answer->op != data[1] || answer->op < 0x80 || answer->op > 0x82 ||
      size < need) {
    std::abort();
  }
  return 0;
}
