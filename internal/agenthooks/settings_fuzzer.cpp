// Settings files with any content: JSON that parses must encode to a fixed point, and the Codex
// line edit must be stable (enabling a second time changes nothing) whatever the file holds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/agenthooks/codex_toml.h"
#include "internal/agenthooks/json_value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hv::agenthooks;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto document = ParseJSON(text)) {
    const std::string once = EncodeSettings(*document);
    auto again = ParseJSON(once);
    if (!again || EncodeSettings(*again) != once) std::abort();
  }
  constexpr std::string_view kBin = "/opt/it's \"here\"/hvnotify";
  if (auto enabled = codexEnabledBody(text, kBin)) {
    auto twice = codexEnabledBody(*enabled, kBin);
    if (!twice || *twice != *enabled) std::abort();
    (void)codexDisabledBody(*enabled);
  }
  return 0;
}
