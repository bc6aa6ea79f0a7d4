#include "hostd/front/static_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <boost/beast/core/file_posix.hpp>

#include "internal/net/mime.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;

struct FdGuard {
  int fd = -1;
  ~FdGuard() {
    if (fd >= 0) close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// Opens `rel` below the folder `dirfd` for reading; links and ".." must stay beneath it. Without
// openat2 every link is refused.
int openBeneath(int dirfd, const std::string& rel) {
  open_how how{};
  how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  int cur = dup(dirfd);
  std::size_t start = 0;
  while (cur >= 0 && start <= rel.size()) {
    std::size_t slash = rel.find('/', start);
    std::string part =
        rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    start = slash == std::string::npos ? rel.size() + 1 : slash + 1;
    if (part.empty() || part == ".") continue;
    int next = openat(cur, part.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    close(cur);
    cur = next;
  }
  return cur;
}

std::string httpDate(time_t t) {
  char buf[64];
  tm utc{};
  gmtime_r(&t, &utc);
  strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return buf;
}

// The path below the root without its leading "/", or nullopt when it names a parent or holds a
// NUL or backslash.
std::optional<std::string> relativePath(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos ||
      path.find('\\') != std::string::npos) {
    return std::nullopt;
  }
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (path.compare(start, slash - start, "..") == 0 && slash - start == 2) return std::nullopt;
    start = slash + 1;
  }
  return path.substr(1);
}

asio::awaitable<void> serve(const std::string& root, HttpExchange& ex) {
  auto rel = relativePath(ex.path());
  if (!rel) co_return co_await ex.replyError(http::status::bad_request, "invalid URL path");
  FdGuard rootFd{open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (rootFd.fd < 0)
    co_return co_await ex.replyError(http::status::not_found, "404 page not found");
  FdGuard fd{rel->empty() ? dup(rootFd.fd) : openBeneath(rootFd.fd, *rel)};
  struct stat st {};
  if (fd.fd >= 0 && fstat(fd.fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    if (!ex.path().ends_with('/')) {
      http::response<http::string_body> res(http::status::moved_permanently, 11);
      std::string name = ex.path().substr(ex.path().rfind('/') + 1);
      res.set(http::field::location, name + "/");
      co_return co_await ex.reply(std::move(res));
    }
    FdGuard dir{fd.release()};
    fd.fd = openBeneath(dir.fd, "index.html");
    if (fd.fd < 0 || fstat(fd.fd, &st) != 0) st = {};
    rel = *rel + "index.html";
  }
  if (fd.fd < 0 || !S_ISREG(st.st_mode)) {
    co_return co_await ex.replyError(http::status::not_found, "404 page not found");
  }
  boost::beast::file_posix file;
  file.native_handle(fd.release());
  http::response<http::file_body> res(http::status::ok, 11);
  boost::system::error_code ec;
  res.body().reset(std::move(file), ec);
  if (ec) co_return co_await ex.replyError(http::status::internal_server_error, ec.message());
  res.set(http::field::content_type, net::MimeType(*rel));
  res.set(http::field::last_modified, httpDate(st.st_mtime));
  res.content_length(res.body().size());
  co_await ex.reply(std::move(res));
}

}  // namespace

HttpServer::Handler staticFiles(std::string root) {
  return [root = std::move(root)](HttpExchange& ex) -> asio::awaitable<void> {
    co_await serve(root, ex);
  };
}

}  // namespace hv::hostd
