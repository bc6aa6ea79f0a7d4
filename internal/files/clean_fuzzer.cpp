// Arbitrary client paths through both cleaners: every result is a confined, canonical
// root-relative path that cleans to itself again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/files/clean.h"

namespace {

using namespace hv::files;

void check(bool ok) {
  if (!ok) std::abort();
}

// No "/" at either end, no empty, "." or ".." element, no backslash or NUL; or "." alone.
void checkConfined(std::string_view p) {
  if (p == ".") return;
  check(!p.empty() && p.find_first_of(std::string_view("\\\0", 2)) == std::string_view::npos);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = p.find('/', start);
    const std::string_view element = p.substr(start, slash - start);
    check(!element.empty() && element != "." && element != "..");
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view rel(reinterpret_cast<const char*>(data), size);
  if (auto home = cleanRel(rel)) {
    checkConfined(*home);
    check(home->find(':') == std::string::npos);
    check(cleanRel(*home).value() == *home);
  }
  if (auto computer = cleanRelComputer(rel)) {
    checkConfined(*computer);
    if (*computer != ".") {
      const std::string_view c = *computer;
      check(c.size() >= 2 && c[0] >= 'A' && c[0] <= 'Z' && c[1] == ':');
      check(c.size() == 2 || (c[2] == '/' && c.find(':', 2) == std::string_view::npos));
    }
    check(cleanRelComputer(*computer).value() == *computer);
  }
  return 0;
}
