// A small HTTP/1.1 client over Beast: one connection per request, a deadline for the whole request,
// verified TLS, and bodies cut at a caller-given size. Transport failures are worded like Go's
// net/http errors ("Post \"url\": dial tcp 127.0.0.1:1: connect: connection refused"), because
// callers match on those words to pick the texts they show.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/system/result.hpp>

#include "internal/net/query.h"
#include "internal/sys/errors.h"

namespace hv::net {

using sys::TextError;
using sys::TextResult;

struct HttpResponse;

struct HttpRequest {
  boost::beast::http::verb method = boost::beast::http::verb::get;
  std::string url;  // absolute http:// or https:// URL
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The request carries a local secret: refused ("loopback port owned by another user") when
  // the server is a loopback socket of another user.
  bool ownPeerOnly = false;
  // Takes the reply's body piece by piece as it arrives, with the reply's head, instead of
  // keeping it (bodyLimit is then ignored); an error ends the request with that error.
  std::function<TextResult<void>(const HttpResponse& head, std::string_view piece)> onBody;
};

struct HttpResponse {
  int status = 0;
  std::string reason;  // the status line's text ("Not Found")
  boost::beast::http::fields headers;
  std::string body;        // at most the caller's limit
  bool truncated = false;  // the body was longer than the limit; the rest was not read
};

// A client context that verifies servers against the system's trust store (which honours
// SSL_CERT_FILE and SSL_CERT_DIR). Shared; made once.
std::shared_ptr<boost::asio::ssl::context> DefaultTlsContext();

// Like DefaultTlsContext, also trusting the PEM certificates in `caPem` (test authorities).
TextResult<std::shared_ptr<boost::asio::ssl::context>> TlsContextWithCA(std::string_view caPem);

// True for "localhost" and addresses in 127.0.0.0/8 or ::1 (also IPv4-mapped).
bool IsLoopbackHost(std::string_view host);

class HttpClient {
 public:
  // `timeout` bounds each request from the start of the connection to the last body byte read.
  // Plain http:// is accepted for loopback hosts only; https:// verifies the server's
  // certificate chain and host name (SNI is sent for names); a null `tls` means the default.
  explicit HttpClient(std::chrono::steady_clock::duration timeout,
                      std::shared_ptr<boost::asio::ssl::context> tls = DefaultTlsContext());

  // Sends `req` on a new connection and reads the reply. Up to `bodyLimit` body bytes are kept;
  // a longer body is cut there and the connection closed (still a success). Runs on the calling
  // coroutine's executor. Name lookups cannot be interrupted; the deadline is checked after them.
  boost::asio::awaitable<TextResult<HttpResponse>> Do(HttpRequest req, std::size_t bodyLimit) const;

  std::chrono::steady_clock::duration Timeout() const { return timeout_; }

 private:
  std::chrono::steady_clock::duration timeout_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
};

}  // namespace hv::net
