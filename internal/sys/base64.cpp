#include "internal/sys/base64.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace hv::sys {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> v{};
  v.fill(-1);
  for (int i = 0; i < 64; ++i)
    v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return v;
}();

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size(), i = 0, o = 0;
  for (; i + 3 <= n; i += 3, o += 4) {
    std::uint32_t w = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out[o] = kAlphabet[w >> 18];
    out[o + 1] = kAlphabet[(w >> 12) & 63];
    out[o + 2] = kAlphabet[(w >> 6) & 63];
    out[o + 3] = kAlphabet[w & 63];
  }
  if (n - i == 1) {
    std::uint32_t w = p[i] << 16;
    out[o] = kAlphabet[w >> 18];
    out[o + 1] = kAlphabet[(w >> 12) & 63];
  } else if (n - i == 2) {
    std::uint32_t w = (p[i] << 16) | (p[i + 1] << 8);
    out[o] = kAlphabet[w >> 18];
    out[o + 1] = kAlphabet[(w >> 12) & 63];
    out[o + 2] = kAlphabet[(w >> 6) & 63];
  }
  return out;
}

TextResult<std::string> DecodeBase64(std::string_view text) {
  auto bad = [](std::size_t at) -> TextResult<std::string> {
    return TextError{fmt::format("illegal base64 data at input byte {}", at)};
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t quad = 0;
  int have = 0;        // characters of the current group of four
  int padding = 0;     // '=' seen in the current group
  bool ended = false;  // a padded group closed the text
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (ended) return bad(i);
    if (c == '=') {
      if (have < 2) return bad(i);
      ++padding;
      ++have;
    } else {
      int v = kValues[static_cast<unsigned char>(c)];
      if (v < 0 || padding > 0) return bad(i);
      quad = (quad << 6) | static_cast<std::uint32_t>(v);
      ++have;
    }
    if (have == 4) {
      quad <<= 6 * padding;
      out += static_cast<char>(quad >> 16);
      if (padding < 2) out += static_cast<char>((quad >> 8) & 0xff);
      if (padding < 1) out += static_cast<char>(quad & 0xff);
      ended = padding > 0;
      quad = 0;
      have = 0;
      padding = 0;
    }
  }
  if (have != 0) return bad(text.size());
  return {boost::system::in_place_value, std::move(out)};
}

}  // namespace hv::sys
