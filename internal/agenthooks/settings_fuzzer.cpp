// Settings files with any content: JSON that parses must encode to a fixed point; the Codex line
// edit must be stable (enabling a second time changes nothing), disabling must give another
// program's line back, and an enable and disable cycle must come back to where it began.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "internal/agenthooks/codex_toml.h"
#include "internal/agenthooks/json_value.h"

namespace {

using namespace hv::agenthooks;

constexpr std::string_view kBin = "/opt/it's \"here\"/hvnotify";

void check(bool holds) {
  if (!holds) std::abort();
}

// The file with its only top-level notify line, another program's, put back as disabling does;
// nullopt when the file holds no such line.
std::optional<std::string> withOtherProgramBack(std::string_view body) {
  const std::vector<LineSpan> lines = codexTopLevelNotifyLines(body);
  if (lines.size() != 1) return std::nullopt;
  const std::string_view line = body.substr(lines[0].begin, lines[0].end - lines[0].begin);
  if (isOurCodexPrimary(line) || isOurCodexChained(line)) return std::nullopt;
  const std::string back = codexStripPrevious(line);
  if (back.ends_with("[  ]")) return std::nullopt;  // an empty list: our own line replaces it
  return std::string(body.substr(0, lines[0].begin)) + back +
         std::string(body.substr(lines[0].end));
}

void codexCycle(std::string_view text) {
  auto enabled = codexEnabledBody(text, kBin);
  if (!enabled) return;
  auto twice = codexEnabledBody(*enabled, kBin);
  check(twice && *twice == *enabled);
  auto disabled = codexDisabledBody(*enabled);
  check(disabled && *disabled && !codexBodyEnabled(**disabled));
  if (auto back = withOtherProgramBack(text)) check(**disabled == *back);
  auto again = codexEnabledBody(**disabled, kBin);
  check(again && codexDisabledBody(*again).value() == *disabled);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto document = ParseJSON(text)) {
    const std::string once = EncodeSettings(*document);
    auto again = ParseJSON(once);
    check(again && EncodeSettings(*again) == once);
  }
  codexCycle(text);
  return 0;
}
