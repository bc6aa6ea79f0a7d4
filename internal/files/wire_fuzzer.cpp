// Arbitrary client bytes through the channel's frame checks and request decoder, the way the
// serve loop takes them: a frame is refused or decoded, never a crash or an out-of-range read.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/files/wire.h"
#include "internal/ipc/ipc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hv::files;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  while (in.size() >= hv::ipc::kFrameHeaderBytes) {
    std::array<std::uint8_t, hv::ipc::kFrameHeaderBytes> raw;
    std::copy_n(in.begin(), raw.size(), raw.begin());
    const auto h = hv::ipc::DecodeFrameHeader(raw);
    in.remove_prefix(raw.size());
    if (!clientFrameAllowed(h.type, h.length) || in.size() < h.length) break;
    const std::string_view payload = in.substr(0, h.length);
    in.remove_prefix(h.length);
    if (h.type == FrameData) {
      if (payload.size() < kOpIdBytes || payload.size() > kMaxDataPayload) std::abort();
      decodeOpId(payload);
      continue;
    }
    auto req = decodeRequest(payload);
    if (!req && req.error() != make_error_code(Errc::malformed_request)) std::abort();
  }
  return 0;
}
