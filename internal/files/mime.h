// Content types of files: a fixed extension table (the same on every machine), content sniffing
// after the WHATWG "identify an unknown MIME type" rules, and whether a file reads as text.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace hv::files {

// Bytes the sniffer looks at.
inline constexpr std::size_t kSniffBytes = 512;

// The MIME type (no parameters) of content that begins with `head` (at most kSniffBytes are
// looked at): markup (HTML tags, XML), PDF, PostScript, byte-order marks, images, audio and
// video, fonts, archives and WebAssembly by their signatures; otherwise "text/plain" when no
// byte is binary (0x00-0x08, 0x0B, 0x0E-0x1A, 0x1C-0x1F), else "application/octet-stream".
// `head` must not be empty.
std::string_view sniffContent(std::string_view head);

// The type of the extension `ext` (".png", lower case, the dot included) in the built-in table;
// empty when it has none.
std::string_view typeByExtension(std::string_view ext);

// The tail of `sub` from its last "." after its last "/", lower-cased; empty without one.
std::string extensionOf(std::string_view sub);

// Whether a file of type `mime` and extension `ext` is shown as text.
bool isText(std::string_view mime, std::string_view ext);

struct MimeText {
  std::string mime;
  bool text = false;
};

// Fills a buffer from the start of the file; returns the bytes read (0 when it cannot be read).
using ReadHead = std::function<std::size_t(std::span<char> buf)>;

// The type of the file at `sub`: by extension, else sniffed from its first kSniffBytes bytes
// (read through `readHead` only then; an empty file has no type), parameters cut off; and
// isText of it.
MimeText mimeAndText(std::string_view sub, const ReadHead& readHead);

}  // namespace hv::files
