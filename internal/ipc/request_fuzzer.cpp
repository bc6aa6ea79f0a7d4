// Decodes arbitrary bytes as a request line: never crashes, and whatever decodes re-encodes to
// JSON that decodes to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/ipc/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hv::ipc;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto req = Decode<Request>(text);
  if (!req) return 0;
  const std::string once = Encode(*req);
  auto again = Decode<Request>(once);
  if (!again || Encode(*again) != once) std::abort();
  return 0;
}
