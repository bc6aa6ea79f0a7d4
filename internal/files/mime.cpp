#include "internal/files/mime.h"

#include <algorithm>
#include <array>
#include <utility>

namespace hv::files {

namespace {

using namespace std::string_view_literals;

// Sorted by extension.
constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
    {".7z", "application/x-7z-compressed"},
    {".aac", "audio/aac"},
    {".avi", "video/x-msvideo"},
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".css", "text/css"},
    {".csv", "text/csv"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".flac", "audio/flac"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript"},
    {".json", "application/json"},
    {".m4a", "audio/mp4"},
    {".md", "text/markdown"},
    {".mjs", "text/javascript"},
    {".mkv", "video/x-matroska"},
    {".mov", "video/quicktime"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".ogv", "video/ogg"},
    {".opus", "audio/opus"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".rar", "application/vnd.rar"},
    {".rtf", "application/rtf"},
    {".sh", "application/x-sh"},
    {".svg", "image/svg+xml"},
    {".tar", "application/x-tar"},
    {".tgz", "application/gzip"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".toml", "application/toml"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".xml", "text/xml"},
    {".yaml", "application/yaml"},
    {".yml", "application/yaml"},
    {".zip", "application/zip"},
};
static_assert(std::is_sorted(std::begin(kTypes), std::end(kTypes)));

constexpr std::string_view kTextTypes[] = {
    "application/json", "application/toml", "application/x-sh",
    "application/yaml", "application/xml",  "application/javascript",
};

constexpr std::string_view kTextExtensions[] = {
    ".c",     ".h",     ".cc",     ".cs",     ".go",        ".js",         ".kt",         ".md",
    ".py",    ".rb",    ".rs",     ".sh",     ".tf",        ".ts",         ".bat",        ".cfg",
    ".cmd",   ".cpp",   ".css",    ".csv",    ".env",       ".hpp",        ".htm",        ".ini",
    ".jsx",   ".kts",   ".log",    ".mjs",    ".php",       ".ps1",        ".sql",        ".tsx",
    ".txt",   ".vue",   ".xml",    ".yml",    ".zsh",       ".bash",       ".conf",       ".html",
    ".java",  ".json",  ".less",   ".lock",   ".scss",      ".toml",       ".yaml",       ".jsonc",
    ".proto", ".swift", ".gradle", ".svelte", ".gitignore", ".dockerfile", ".properties",
};

}  // namespace

std::string_view typeByExtension(std::string_view ext) {
  const auto* it =
      std::lower_bound(std::begin(kTypes), std::end(kTypes), ext,
                       [](const auto& entry, std::string_view e) { return entry.first < e; });
  return it != std::end(kTypes) && it->first == ext ? it->second : std::string_view();
}

std::string extensionOf(std::string_view sub) {
  const std::size_t dot = sub.rfind('.');
  const std::size_t slash = sub.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(sub.substr(dot));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

bool isText(std::string_view mime, std::string_view ext) {
  return mime.starts_with("text/") ||
         std::find(std::begin(kTextTypes), std::end(kTextTypes), mime) != std::end(kTextTypes) ||
         std::find(std::begin(kTextExtensions), std::end(kTextExtensions), ext) !=
             std::end(kTextExtensions);
}

MimeText mimeAndText(std::string_view sub, const ReadHead& readHead) {
  const std::string ext = extensionOf(sub);
  std::string_view mime = typeByExtension(ext);
  std::array<char, kSniffBytes> head;
  if (mime.empty()) {
    const std::size_t n = std::min(readHead(head), head.size());
    if (n > 0) mime = sniffContent(std::string_view(head.data(), n));
  }
  // Neither the table nor the sniffer gives parameters ("; charset=..."): nothing to cut.
  return {std::string(mime), isText(mime, ext)};
}

}  // namespace hv::files
