// A small HTTP/1.1 server over Beast for the host agent's listeners: exact-path routes plus an
// optional catch-all, a time-out on reading each request, and a bounded graceful shutdown. A
// route may take its connection over (a WebSocket upgrade), after which the server forgets it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>

#include "internal/net/transport.h"

namespace hv::hostd {

namespace http = boost::beast::http;

class HttpExchange {
 public:
  using Request = http::request<http::string_body>;

  Request& request() { return req_; }
  const Request& request() const { return req_; }
  // The decoded path and the parsed target.
  const std::string& path() const { return path_; }
  // The first value of a query key; "" when absent.
  std::string query(std::string_view key) const;
  // "ip:port" of the client.
  const std::string& remoteAddress() const { return remote_; }

  boost::asio::awaitable<void> reply(http::response<http::string_body> res);
  boost::asio::awaitable<void> reply(http::response<http::file_body> res);
  // A text/plain reply with exactly `body`.
  boost::asio::awaitable<void> replyText(http::status status, std::string body);
  // An error reply: text/plain, `text` and a line feed.
  boost::asio::awaitable<void> replyError(http::status status, std::string_view text);

  // The connection with its bytes already read past the request (in `buffer`); the server stops
  // tracking it and the caller owns it from now on.
  net::Transport takeOver();
  boost::beast::flat_buffer& buffer() { return buffer_; }

 private:
  friend class HttpServer;
  HttpExchange(net::Transport& stream, boost::beast::flat_buffer& buffer, Request req,
               std::string remote, std::function<void()> onTakeOver);
  template <typename Body>
  boost::asio::awaitable<void> send(http::response<Body>& res);

  net::Transport& stream_;
  boost::beast::flat_buffer& buffer_;
  Request req_;
  std::string path_;
  std::vector<std::pair<std::string, std::string>> query_;
  std::string remote_;
  std::function<void()> onTakeOver_;
  bool replied_ = false;
  bool takenOver_ = false;
  bool close_ = false;
};

class HttpServer : public std::enable_shared_from_this<HttpServer> {
 public:
  using Handler = std::function<boost::asio::awaitable<void>(HttpExchange&)>;

  struct Options {
    // From the start of a request until its body is read.
    std::chrono::steady_clock::duration readTimeout = std::chrono::seconds(30);
    std::size_t bodyLimit = 1 << 20;
  };

  static std::shared_ptr<HttpServer> Make(Options options);
  static std::shared_ptr<HttpServer> Make() { return Make(Options{}); }

  // "/" catches every path without its own route; any other pattern is matched exactly.
  // Register before serving.
  void Handle(std::string pattern, Handler handler);

  // Accepts until Shutdown; then returns no error. Any other result is a failure of the
  // listener (temporary accept failures such as running out of descriptors are retried).
  boost::asio::awaitable<boost::system::error_code> Serve(boost::asio::ip::tcp::acceptor& acceptor);

  // Stops accepting, closes idle connections, lets requests in progress finish for at most
  // `limit`, then closes what is left. Calling it again does no harm. Call on the server's
  // executor.
  boost::asio::awaitable<void> Shutdown(std::chrono::steady_clock::duration limit);

 private:
  struct conn;
  explicit HttpServer(Options options) : options_(options) {}
  boost::asio::awaitable<void> serveConn(boost::asio::ip::tcp::socket socket);
  const Handler* route(const std::string& path) const;

  const Options options_;
  std::map<std::string, Handler, std::less<>> routes_;
  boost::asio::ip::tcp::acceptor* acceptor_ = nullptr;
  bool closing_ = false;
  std::set<conn*> conns_;
};

}  // namespace hv::hostd
