#include "internal/sys/gotext.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include <fmt/format.h>

namespace hv::sys {
namespace {

// unicode.IsPrint for code points past ASCII, without the tables of unassigned code points: C1
// controls, spaces other than U+0020, separators, format characters and private use are not.
bool isPrintable(char32_t r) {
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range kNotPrintable[] = {
      {0x80, 0xA0},     {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},
      {0x6DD, 0x6DD},   {0x70F, 0x70F},     {0x1680, 0x1680},   {0x180E, 0x180E},
      {0x2000, 0x200F}, {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
      {0x3000, 0x3000}, {0xE000, 0xF8FF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
      {0xFFFE, 0xFFFF}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  return std::none_of(std::begin(kNotPrintable), std::end(kNotPrintable),
                      [r](const Range& x) { return r >= x.lo && r <= x.hi; });
}

// Decodes one UTF-8 sequence as Go does; returns its length, 0 when it is not valid.
std::size_t decodeRune(std::string_view s, char32_t* r) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    *r = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    *r = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    *r = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char cc = b(i);
    if (cc < (i == 1 ? lo : 0x80) || cc > (i == 1 ? hi : 0xBF)) return 0;
    *r = (*r << 6) | (cc & 0x3F);
  }
  return len;
}

}  // namespace

std::string GoQuote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    unsigned char c = s[0];
    if (c < 0x80) {
      static constexpr std::string_view kEscapes = "\a\b\f\n\r\t\v";
      static constexpr std::string_view kLetters = "abfnrtv";
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (c >= 0x20 && c < 0x7F) {
        out += c;
      } else if (auto k = kEscapes.find(c); k != std::string_view::npos) {
        out += '\\';
        out += kLetters[k];
      } else {
        out += fmt::format("\\x{:02x}", c);
      }
      s.remove_prefix(1);
      continue;
    }
    char32_t r = 0;
    std::size_t len = decodeRune(s, &r);
    if (len == 0) {
      out += fmt::format("\\x{:02x}", c);
      len = 1;
    } else if (isPrintable(r)) {
      out.append(s.substr(0, len));
    } else if (r < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(r));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<std::uint32_t>(r));
    }
    s.remove_prefix(len);
  }
  return out + "\"";
}

std::string GoDuration(std::chrono::seconds d) {
  auto total = d.count();
  if (total == 0) return "0s";
  std::string sign = total < 0 ? "-" : "";
  // Counted unsigned so that the most negative value has a magnitude too.
  auto mag = total < 0 ? 0 - static_cast<std::uint64_t>(total) : static_cast<std::uint64_t>(total);
  auto h = mag / 3600, m = mag / 60 % 60, s = mag % 60;
  if (h > 0) return fmt::format("{}{}h{}m{}s", sign, h, m, s);
  if (m > 0) return fmt::format("{}{}m{}s", sign, m, s);
  return fmt::format("{}{}s", sign, s);
}

}  // namespace hv::sys
