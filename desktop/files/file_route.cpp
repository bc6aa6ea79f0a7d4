#include "desktop/files/file_route.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <boost/asio/awaitable.hpp>
#include <boost/url/pct_string_view.hpp>

#include "desktop/files/files.h"
#include "internal/co/coro.h"
#include "internal/net/mime.h"
#include "internal/net/query.h"
#include "internal/sys/base64.h"
#include "internal/sys/random.h"

namespace hv::desktop {

namespace asio = boost::asio;
namespace urls = boost::urls;

namespace {

constexpr std::string_view kPrefix = "/hvhost/";
// What a host sends runs no script (a viewed HTML file could otherwise use the clipboard once
// clicked); the pages this route makes run their own, by nonce. Both in an origin of their own.
constexpr std::string_view kHostContent = "sandbox";
constexpr std::string_view kOwnPage = "sandbox allow-scripts";

constexpr std::array<std::string_view, 40> kDocExtensions = {
    "md",  "markdown", "txt",  "text", "log", "json",  "csv", "tsv",  "xml", "yaml",
    "yml", "ini",      "conf", "toml", "env", "css",   "js",  "ts",   "jsx", "tsx",
    "mjs", "cjs",      "py",   "go",   "rs",  "rb",    "php", "java", "kt",  "c",
    "cc",  "cpp",      "h",    "hpp",  "cs",  "swift", "sh",  "bash", "zsh", "sql"};

// Not SVG: a viewed SVG stays a document of its own, as other viewed pages are.
constexpr std::array<std::string_view, 8> kImageExtensions = {"png",  "jpg", "jpeg", "gif",
                                                              "webp", "bmp", "ico",  "avif"};

// One part percent-decoded once; none when an escape is broken or the part would change the
// path's meaning.
std::optional<std::string> decodePart(std::string_view s) {
  auto pct = urls::make_pct_string_view(s);
  if (!pct) return std::nullopt;
  std::string out = pct->decode();
  if (out.find('\0') != std::string::npos || out.find('/') != std::string::npos)
    return std::nullopt;
  return out;
}

bool refusedName(std::string_view s) {
  return s.empty() || s == "." || s == "..";
}

bool wantsDoc(std::string_view query) {
  return net::QueryValue(net::ParseQuery(query), "doc") == "1";
}

std::string typeFor(std::string_view ext) {
  if (ext == "pdf") return "application/pdf";
  if (ext == "bmp") return "image/bmp";
  if (ext == "avif") return "image/avif";
  if (ext.empty()) return "application/octet-stream";
  return std::string(net::MimeType("." + std::string(ext)));
}

webwin::Headers baseHeaders(std::string_view sandbox = kHostContent) {
  return {{"Content-Security-Policy", std::string(sandbox)},
          {"X-Content-Type-Options", "nosniff"},
          {"Cache-Control", "no-store"}};
}

void answerText(webwin::RouteResponse& res, int status, std::string_view text) {
  auto h = baseHeaders();
  h.emplace_back("Content-Type", "text/plain; charset=utf-8");
  h.emplace_back("Content-Length", std::to_string(text.size()));
  res.Start(status, std::move(h));
  res.Write(text);
}

std::string notFound(std::string_view failure) {
  std::string s = std::string(failure) + " not found";
  auto b = s.find_first_not_of(" \t\r\n");
  auto e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string escapeHtml(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

constexpr std::string_view kStyle = R"(:root{color-scheme:dark}
html,body{margin:0;background:#0d1117;color:#c9d1d9}
.hljs{background:transparent}
.hv-note{padding:8px 20px;background:#30363d;color:#c9d1d9;font:13px system-ui,sans-serif}
.hv-src{margin:0;padding:16px 20px;font:13px/1.5 ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;white-space:pre}
.hv-md{max-width:900px;margin:0 auto;padding:24px 20px;font:15px/1.65 system-ui,-apple-system,"Segoe UI",sans-serif}
.hv-md h1,.hv-md h2{border-bottom:1px solid #21262d;padding-bottom:.3em}
.hv-md a{color:#58a6ff;text-decoration:none}.hv-md a:hover{text-decoration:underline}
.hv-md code{background:#6e768133;padding:.2em .4em;border-radius:6px;font-size:85%}
.hv-md pre{background:#161b22;border-radius:6px;padding:16px;overflow:auto}
.hv-md pre code{background:none;padding:0;font-size:13px}
.hv-md blockquote{margin:0;padding:0 1em;border-left:3px solid #30363d;color:#8b949e}
.hv-md table{border-collapse:collapse}.hv-md th,.hv-md td{border:1px solid #30363d;padding:6px 13px}
.hv-md img{max-width:100%})";

constexpr std::string_view kImageStyle =
    "html,body{margin:0;height:100%;background:#0d1117}"
    "body{display:flex;align-items:center;justify-content:center}"
    "img{max-width:100%;max-height:100%;object-fit:contain}";

// A page of ours: its scripts and styles only those with the answer's nonce.
void answerPage(webwin::RouteResponse& res, std::string_view nonce, std::string_view page) {
  const std::string n(nonce);
  auto h = baseHeaders(kOwnPage);
  h.emplace_back("Content-Security-Policy",
                 "default-src 'none'; script-src 'nonce-" + n + "'; style-src 'nonce-" + n +
                     "'; img-src hvapp: data: blob: https:; media-src hvapp: data: blob:; "
                     "font-src hvapp: data:; base-uri 'none'; form-action 'none'");
  h.emplace_back("Content-Type", "text/html; charset=utf-8");
  h.emplace_back("Content-Length", std::to_string(page.size()));
  res.Start(200, std::move(h));
  res.Write(page);
}

std::string humanSize(std::int64_t n) {
  return std::to_string(n / (1 << 20)) + " MiB";
}

}  // namespace

std::optional<FileRoutePath> SplitFileRoutePath(std::string_view raw) {
  if (!raw.starts_with(kPrefix)) return std::nullopt;
  raw.remove_prefix(kPrefix.size());
  std::vector<std::string> parts;
  while (true) {
    auto slash = raw.find('/');
    auto d = decodePart(raw.substr(0, slash));
    if (!d) return std::nullopt;
    parts.push_back(std::move(*d));
    if (slash == std::string_view::npos) break;
    raw.remove_prefix(slash + 1);
  }
  if (parts.size() < 2) return std::nullopt;
  if (parts.size() > 2 && parts.back().empty()) parts.pop_back();  // a trailing "/"
  FileRoutePath p;
  p.hostId = std::move(parts[0]);
  p.root = std::move(parts[1]);
  if (p.hostId == "." || p.hostId == ".." || refusedName(p.root)) return std::nullopt;
  for (std::size_t i = 2; i < parts.size(); ++i) {
    if (refusedName(parts[i])) return std::nullopt;
    if (!p.rel.empty()) p.rel += '/';
    p.rel += parts[i];
  }
  return p;
}

bool IsDocExtension(std::string_view ext) {
  return std::find(kDocExtensions.begin(), kDocExtensions.end(), ext) != kDocExtensions.end();
}

bool IsImageExtension(std::string_view ext) {
  return std::find(kImageExtensions.begin(), kImageExtensions.end(), ext) != kImageExtensions.end();
}

std::string ImagePage(std::string_view rawPath, std::string_view nonce) {
  std::string n = escapeHtml(nonce);
  std::string page = "<!doctype html><html><head><meta charset=\"utf-8\">";
  page += "<style nonce=\"" + n + "\">" + std::string(kImageStyle) + "</style>";
  page += "</head><body data-kind=\"img\"><img alt=\"\" src=\"" + escapeHtml(rawPath) + "\">";
  page += "</body></html>";
  return page;
}

std::string FileExtension(std::string_view rel) {
  auto name = rel.substr(rel.rfind('/') + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string DocumentPage(std::string_view ext, std::string_view bytes, std::string_view nonce,
                         bool truncated, std::int64_t size) {
  bool md = ext == "md" || ext == "markdown";
  std::string n = escapeHtml(nonce);
  std::string page = "<!doctype html><html><head><meta charset=\"utf-8\">";
  page += "<link rel=\"stylesheet\" nonce=\"" + n + "\" href=\"/hvviewer/hl.css\">";
  page += "<style nonce=\"" + n + "\">" + std::string(kStyle) + "</style>";
  if (md) {
    page += "<script nonce=\"" + n + "\" src=\"/hvviewer/marked.js\"></script>";
    page += "<script nonce=\"" + n + "\" src=\"/hvviewer/purify.js\"></script>";
  }
  page += "<script nonce=\"" + n + "\" src=\"/hvviewer/highlight.js\"></script>";
  page += "</head><body data-kind=\"";
  page += md ? "md" : "src";
  page += "\" data-lang=\"" + escapeHtml(ext) + "\"";
  if (truncated) {
    page += " data-note=\"" +
            escapeHtml("Showing the first " + humanSize(static_cast<std::int64_t>(bytes.size())) +
                       " of " + std::to_string(size) + " bytes.") +
            "\"";
  }
  page += "><script nonce=\"" + n + "\" id=\"hv-doc\" type=\"text/plain\">";
  page += sys::EncodeBase64(bytes);
  page += "</script><script nonce=\"" + n + "\" src=\"/hvviewer/doc.js\"></script></body></html>";
  return page;
}

void ServeFileRoute(RouteFiles& files, const webwin::RouteRequest& req, webwin::RouteResponse& res,
                    const FileRouteLimits& limits) {
  auto path = SplitFileRoutePath(req.path);
  if (!path || req.method != "GET") return answerText(res, 404, "not found");
  if (auto c = files.Connect(path->hostId); !c) return answerText(res, 502, c.error().text);
  std::string ext = FileExtension(path->rel);

  const bool doc = wantsDoc(req.query);
  if (doc && IsImageExtension(ext)) {
    auto nonce = sys::RandomHex(16);
    if (!nonce) return answerText(res, 500, "no secure random source");
    return answerPage(res, *nonce, ImagePage(req.path, *nonce));
  }
  if (doc && IsDocExtension(ext)) {
    std::string kept;
    bool truncated = false;
    std::int64_t size = 0;
    auto meta = [&](const FileMeta& m) { size = m.size; };
    auto piece = [&](std::string_view b) {
      std::size_t room = limits.docMax - kept.size();
      if (b.size() > room) {
        kept.append(b.substr(0, room));
        truncated = true;
        return false;
      }
      kept.append(b);
      return true;
    };
    std::string failed = files.Read(path->hostId, path->root, path->rel, meta, piece);
    if (!failed.empty()) return answerText(res, 404, notFound(failed));
    auto nonce = sys::RandomHex(16);
    if (!nonce) return answerText(res, 500, "no secure random source");
    return answerPage(res, *nonce, DocumentPage(ext, kept, *nonce, truncated, size));
  }

  bool started = false;
  bool gone = false;
  auto start = [&](const FileMeta* m) {
    started = true;
    auto h = baseHeaders();
    h.emplace_back("Content-Type", m && !m->mime.empty() ? m->mime : typeFor(ext));
    if (m && m->size > 0) h.emplace_back("Content-Length", std::to_string(m->size));
    res.Start(200, std::move(h));
  };
  auto meta = [&](const FileMeta& m) {
    if (!started) start(&m);
  };
  auto piece = [&](std::string_view b) {
    if (!started) start(nullptr);
    if (!res.Write(b)) gone = true;
    return !gone;
  };
  std::string failed = files.Read(path->hostId, path->root, path->rel, meta, piece);
  if (failed.empty() || gone) {
    if (!started) start(nullptr);
    return;
  }
  if (!started) return answerText(res, 404, notFound(failed));
  res.Abort();
}

ConnRouteFiles::~ConnRouteFiles() {
  writers_.join();
}

TextResult<void> ConnRouteFiles::Connect(const std::string& hostId) {
  auto c = files_.Conn(hostId);
  if (!c) return c.error();
  return {};
}

std::string ConnRouteFiles::Read(const std::string& hostId, const std::string& root,
                                 const std::string& rel,
                                 const std::function<void(const FileMeta&)>& meta,
                                 const std::function<bool(std::string_view)>& piece) {
  auto conn = files_.Conn(hostId);
  if (!conn) return conn.error().text;
  bool stopped = false;
  auto sink = [&](std::string_view b) -> asio::awaitable<TextResult<void>> {
    bool more = co_await co::OnPool(writers_.get_executor(), [&piece, b] { return piece(b); });
    if (more) co_return TextResult<void>();
    stopped = true;
    co_return TextError{"stopped"};
  };
  auto onMeta = [&](const FileMeta& m) { meta(m); };
  auto r = co::BlockOn((*conn)->executor(), (*conn)->runRead(root, rel, 0, onMeta, sink, nullptr));
  if (!r) return "connection lost";
  if (stopped) return {};
  return *r;
}

}  // namespace hv::desktop
