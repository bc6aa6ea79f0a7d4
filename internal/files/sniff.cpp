// Content sniffing after the WHATWG MIME Sniffing standard's "identify an unknown MIME type"
// (with scriptable types sniffed), extended as browsers are by fonts, WebAssembly and real RAR
// signatures.
#include <cstdint>

#include "internal/files/mime.h"

namespace hv::files {

namespace {

using Bytes = std::string_view;

unsigned char at(Bytes d, std::size_t i) {
  return static_cast<unsigned char>(d[i]);
}

bool startsWith(Bytes d, std::size_t pos, Bytes pattern) {
  return d.size() >= pos + pattern.size() && d.substr(pos, pattern.size()) == pattern;
}

// `pattern` at `pos` with '?' matching any byte.
bool matchesMasked(Bytes d, Bytes pattern) {
  if (d.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && d[i] != pattern[i]) return false;
  }
  return true;
}

bool isWhitespace(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

bool isBinary(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// An HTML tag name at `pos`, ASCII letters in either case, followed by a blank or '>'.
bool htmlTagAt(Bytes d, std::size_t pos, Bytes tag) {
  if (d.size() <= pos + tag.size()) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    unsigned char c = at(d, pos + i);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c != static_cast<unsigned char>(tag[i])) return false;
  }
  const unsigned char end = at(d, pos + tag.size());
  return end == ' ' || end == '>';
}

constexpr Bytes kHtmlTags[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT",
    "<TABLE",         "<A",    "<STYLE", "<TITLE",  "<B",      "<BODY", "<BR",  "<P",
    "<!--",
};

struct Signature {
  Bytes pattern;  // '?' matches any byte
  std::string_view type;
};

using namespace std::string_view_literals;

constexpr Signature kSignatures[] = {
    {"%!PS-Adobe-", "application/postscript"},
    {"\xFE\xFF", "text/plain"},
    {"\xFF\xFE", "text/plain"},
    {"\xEF\xBB\xBF", "text/plain"},
    // Images.
    {"\x00\x00\x01\x00"sv, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "image/x-icon"},
    {"BM", "image/bmp"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"RIFF????WEBPVP", "image/webp"},
    {"\x89PNG\r\n\x1A\n", "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    // Audio and video.
    {".snd", "audio/basic"},
    {"FORM????AIFF", "audio/aiff"},
    {"ID3", "audio/mpeg"},
    {"OggS\x00"sv, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "audio/midi"},
    {"RIFF????AVI ", "video/avi"},
    {"RIFF????WAVE", "audio/wave"},
};

constexpr Signature kLaterSignatures[] = {
    // Fonts.
    {"\x00\x01\x00\x00"sv, "font/ttf"},
    {"OTTO", "font/otf"},
    {"ttcf", "font/collection"},
    {"wOFF", "font/woff"},
    {"wOF2", "font/woff2"},
    // Archives.
    {"\x1F\x8B\x08", "application/x-gzip"},
    {"PK\x03\x04", "application/zip"},
    {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
    {"\x00"
     "asm"sv,
     "application/wasm"},
};

bool isMp4(Bytes d) {
  if (d.size() < 12) return false;
  const std::uint32_t boxSize = std::uint32_t{at(d, 0)} << 24 | std::uint32_t{at(d, 1)} << 16 |
                                std::uint32_t{at(d, 2)} << 8 | std::uint32_t{at(d, 3)};
  if (d.size() < boxSize || boxSize % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  if (d.substr(8, 3) == "mp4") return true;
  for (std::size_t i = 16; i + 3 <= boxSize; i += 4) {
    if (d.substr(i, 3) == "mp4") return true;
  }
  return false;
}

// Length of the EBML variable-size integer starting at `pos`.
std::size_t vintLength(Bytes d, std::size_t pos) {
  std::size_t n = 1;
  unsigned mask = 0x80;
  while (n < 8 && pos + n < d.size() && (at(d, pos) & mask) == 0) {
    mask >>= 1;
    ++n;
  }
  return n;
}

bool isWebm(Bytes d) {
  if (!startsWith(d, 0, "\x1A\x45\xDF\xA3")) return false;
  for (std::size_t i = 4; i + 1 < d.size() && i < 38; ++i) {
    if (at(d, i) != 0x42 || at(d, i + 1) != 0x82) continue;
    std::size_t p = i + 2;
    if (p >= d.size()) break;
    p += vintLength(d, p);
    if (p + 4 > d.size()) break;
    // The DocType value, possibly padded with NUL bytes in front.
    while (p < d.size() && at(d, p) == 0) ++p;
    if (startsWith(d, p, "webm")) return true;
  }
  return false;
}

// An MPEG audio frame header at `pos`: its frame length, or 0 when there is none.
std::size_t mp3FrameLength(Bytes d, std::size_t pos) {
  if (d.size() < pos + 4) return 0;
  const unsigned char b1 = at(d, pos + 1), b2 = at(d, pos + 2);
  if (at(d, pos) != 0xFF || (b1 & 0xE0) != 0xE0) return 0;
  const int version = (b1 & 0x18) >> 3;  // 0: MPEG 2.5, 2: MPEG 2, 3: MPEG 1
  const int layer = (b1 & 0x06) >> 1;
  const int bitrateIndex = (b2 & 0xF0) >> 4;
  const int rateIndex = (b2 & 0x0C) >> 2;
  if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) {
    return 0;
  }
  static constexpr int kMpeg1Rates[] = {0,      32000,  40000,  48000,  56000,
                                        64000,  80000,  96000,  112000, 128000,
                                        160000, 192000, 224000, 256000, 320000};
  static constexpr int kMpeg2Rates[] = {0,     8000,  16000, 24000,  32000,  40000,  48000, 56000,
                                        64000, 80000, 96000, 112000, 128000, 144000, 160000};
  static constexpr int kSampleRates[] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const int bitrate = (mpeg1 ? kMpeg1Rates : kMpeg2Rates)[bitrateIndex];
  int sampleRate = kSampleRates[rateIndex];
  if (version == 2) sampleRate /= 2;
  if (version == 0) sampleRate /= 4;
  const int pad = (b2 & 0x02) >> 1;
  return static_cast<std::size_t>((mpeg1 ? 144 : 72) * bitrate / sampleRate + pad);
}

// Two MPEG audio frames in a row from the start.
bool isMp3(Bytes d) {
  const std::size_t first = mp3FrameLength(d, 0);
  return first >= 4 && mp3FrameLength(d, first) > 0;
}

}  // namespace

std::string_view sniffContent(Bytes d) {
  if (d.size() > kSniffBytes) d = d.substr(0, kSniffBytes);

  std::size_t ws = 0;
  while (ws < d.size() && isWhitespace(at(d, ws))) ++ws;
  for (Bytes tag : kHtmlTags) {
    if (htmlTagAt(d, ws, tag)) return "text/html";
  }
  if (startsWith(d, ws, "<?xml")) return "text/xml";
  if (startsWith(d, 0, "%PDF-")) return "application/pdf";

  for (const auto& s : kSignatures) {
    if (matchesMasked(d, s.pattern)) return s.type;
  }
  if (isMp4(d)) return "video/mp4";
  if (isWebm(d)) return "video/webm";
  if (isMp3(d)) return "audio/mpeg";
  // Embedded OpenType: "LP" after 34 bytes of header.
  if (startsWith(d, 34, "LP")) return "application/vnd.ms-fontobject";
  for (const auto& s : kLaterSignatures) {
    if (matchesMasked(d, s.pattern)) return s.type;
  }

  for (char c : d) {
    if (isBinary(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain";
}

}  // namespace hv::files
