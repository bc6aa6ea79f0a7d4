// The window's file route, "/hvhost/<host id>/<root>[/<path>]": a file of this PC (empty host
// id) or of a remote host, streamed through its file connection, for the viewer's frame.
//
// - The raw path is split at "/" and each part percent-decoded once; ".", "..", empty parts, NUL
//   and decoded slashes are refused (404), as is every other path.
// - Every answer carries "Content-Security-Policy: sandbox allow-scripts" and "nosniff": a file
//   runs, if at all, in an origin of its own, never the app's.
// - "?doc=1" on a text file answers a document page (Markdown rendered, other text highlighted)
//   built around the file's first 16 MiB in Base64, with a per-answer script nonce; the page
//   loads the viewer folder /hvviewer/. On an image (not SVG) it answers a page that shows it (the
//   same address without the query) centred on a dark background, scaled down to fit.
// - Otherwise the file streams: the type from the file's meta, else its extension, else
//   application/octet-stream; Content-Length when the meta tells a size. No connection answers
//   502 with the error; a read that fails before anything was sent answers 404
//   "<failure> not found"; one that fails later aborts the answer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "desktop/files/file_conn.h"
#include "internal/webwin/route.h"

namespace hv::desktop {

class Files;

// The files the route reads: a connection per host and one read at a time on it.
class RouteFiles {
 public:
  virtual ~RouteFiles() = default;
  // The error of reaching the host, if any.
  virtual TextResult<void> Connect(const std::string& hostId) = 0;
  // Reads the whole file: `meta` when the host tells it, `piece` for each piece in order (false
  // stops the read). "" when the whole file came or `piece` stopped it, else the failure.
  virtual std::string Read(const std::string& hostId, const std::string& root,
                           const std::string& rel, const std::function<void(const FileMeta&)>& meta,
                           const std::function<bool(std::string_view)>& piece) = 0;
};

// RouteFiles over the backend's file connections; pieces are handed on from a pool of its own,
// so a page that reads slowly never holds the network thread.
class ConnRouteFiles final : public RouteFiles {
 public:
  explicit ConnRouteFiles(Files& files) : files_(files) {}
  ~ConnRouteFiles() override;
  TextResult<void> Connect(const std::string& hostId) override;
  std::string Read(const std::string& hostId, const std::string& root, const std::string& rel,
                   const std::function<void(const FileMeta&)>& meta,
                   const std::function<bool(std::string_view)>& piece) override;

 private:
  Files& files_;
  boost::asio::thread_pool writers_{4};
};

struct FileRoutePath {
  std::string hostId, root, rel;
};

// The parts of a raw "/hvhost/..." path; none for other or refused paths.
std::optional<FileRoutePath> SplitFileRoutePath(std::string_view rawPath);

struct FileRouteLimits {
  std::size_t docMax = 16u << 20;  // bytes of a file a document page holds
};

// The extensions answered as document pages with doc=1.
bool IsDocExtension(std::string_view ext);
// The extensions answered as image pages with doc=1.
bool IsImageExtension(std::string_view ext);
// Lower case, after the last "." of the last part; "" without one.
std::string FileExtension(std::string_view rel);

// The document page for a file's text (`shown` of `size` bytes when cut).
std::string DocumentPage(std::string_view ext, std::string_view bytes, std::string_view nonce,
                         bool truncated, std::int64_t size);
// The page that shows the image at `rawPath` (the route's address, still escaped).
std::string ImagePage(std::string_view rawPath, std::string_view nonce);

// Answers one request of the window's route table; paths outside /hvhost/ answer 404.
void ServeFileRoute(RouteFiles& files, const webwin::RouteRequest& req, webwin::RouteResponse& res,
                    const FileRouteLimits& limits = {});

}  // namespace hv::desktop
