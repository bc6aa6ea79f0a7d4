#include "internal/files/mime.h"

#include <cstring>

#include <gtest/gtest.h>

namespace hv::files {
namespace {

using namespace std::string_literals;

// Two MPEG-1 layer III frames of 128 kbit/s at 44.1 kHz (417 bytes each), no ID3 tag.
std::string mp3Frames() {
  std::string frame = "\xFF\xFB\x90\x00"s + std::string(413, '\0');
  return frame + frame.substr(0, 64);
}

TEST(Sniff, Signatures) {
  struct Case {
    std::string head, want;
  };
  const Case cases[] = {
      {"<!DOCTYPE html><html>", "text/html"},
      {" \t\r\n<HtMl lang=en>", "text/html"},
      {"<p>a paragraph", "text/html"},
      {"<!-- comment -->", "text/html"},
      {"<pre>not a tag we know", "text/plain"},
      {"\n<?xml version=\"1.0\"?>", "text/xml"},
      {"%PDF-1.7\n", "application/pdf"},
      {" %PDF-1.7\n", "text/plain"},  // PDF only at the very start
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xEF\xBB\xBFtext", "text/plain"},
      {"\xFF\xFEt\0e\0x\0t\0"s, "text/plain"},
      {"\xFE\xFF\0t\0e"s, "text/plain"},
      {"GIF89a\x01\x00", "image/gif"},
      {"\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
      {"\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
      {"BM\x36\0\0\0"s, "image/bmp"},
      {"RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"\0\0\1\0\1\0"s, "image/x-icon"},
      {"RIFF\x24\0\0\0WAVEfmt "s, "audio/wave"},
      {"RIFF\x24\0\0\0AVI LIST"s, "video/avi"},
      {"OggS\0\2"s, "application/ogg"},
      {"ID3\3\0"s, "audio/mpeg"},
      {"MThd\0\0\0\x06\0\1"s, "audio/midi"},
      {"FORM\0\0\0\0AIFFCOMM"s, "audio/aiff"},
      {"\0\0\0\x18"
       "ftypmp42\0\0\0\0mp42isom"s,
       "video/mp4"},
      {"\0\0\0\x18"
       "ftypisom\0\0\0\0avc1mp41"s,
       "video/mp4"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\xF7\x81\x01\x42\xF2\x81\x04\x42\xF3\x81\x08"
       "\x42\x82\x84webm\x42\x87"s,
       "video/webm"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x82\x88matroska"s, "application/octet-stream"},
      {mp3Frames(), "audio/mpeg"},
      {"\xFF\xFB\x90\x00"s + std::string(100, '\0'), "application/octet-stream"},
      {"wOF2\0\1\0\0"s, "font/woff2"},
      {"OTTO\0\x0A"s, "font/otf"},
      {"\0\1\0\0\0\x0F"s, "font/ttf"},
      {std::string(34, '\x01').append("LP"), "application/vnd.ms-fontobject"},
      {"\x1F\x8B\x08\0"s, "application/x-gzip"},
      {"PK\x03\x04\x14\0"s, "application/zip"},
      {"Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
      {"\0asm\1\0\0\0"s, "application/wasm"},
      {"plain words\n\x1B[0m in colour\f", "text/plain"},
      {"a\x00"
       "b"s,
       "application/octet-stream"},
      {"ends in a control byte \x1F", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(sniffContent(c.head), c.want) << c.head;
}

TEST(MimeAndText, ExtensionFirstThenContent) {
  struct Case {
    std::string sub, content, mime;
    bool text;
    bool reads;  // the content was needed
  };
  const Case cases[] = {
      {"photo.PNG", "", "image/png", false, false},
      {"docs/readme.md", "", "text/markdown", true, false},
      {"a/conf.json", "", "application/json", true, false},
      {"README", "plain", "text/plain", true, true},
      {"blob", "\x01\x02", "application/octet-stream", false, true},
      {"build/App.DOCKERFILE", "\x01\x02", "application/octet-stream", true, true},
      {"dir.d/noext", "\x89PNG\r\n\x1A\n", "image/png", false, true},
      {".gitignore", "build/\n", "text/plain", true, true},
      {"main.ts", "let x = 1;\n", "text/plain", true, true},
      {"empty.unknown", "", "", false, true},
  };
  for (const auto& c : cases) {
    bool read = false;
    const MimeText got = mimeAndText(c.sub, [&](std::span<char> buf) {
      read = true;
      EXPECT_EQ(buf.size(), kSniffBytes);
      std::memcpy(buf.data(), c.content.data(), c.content.size());
      return c.content.size();
    });
    EXPECT_EQ(got.mime, c.mime) << c.sub;
    EXPECT_EQ(got.text, c.text) << c.sub;
    EXPECT_EQ(read, c.reads) << c.sub;
  }
}

}  // namespace
}  // namespace hv::files
