// A scriptable HTTP/1.1 server on loopback for the fakes of neighbouring services. It serves on
// its own thread, records every request it reads, and answers each one with, in this order: the
// next one-shot reply queued for its path, the standing reply set for its path, the WebSocket
// route of its path (for upgrade requests), its asynchronous route, or the handler's reply.
// Replies can be delayed, held until released, or dropped (the connection closed without an
// answer); a scripted reply may also only delay or hold the request that the routes then answer.
// Every answer carries open CORS headers, and a preflight (OPTIONS) is answered 204 with them, as
// the web page's requests need.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "internal/net/ws_conn.h"

namespace hv::fakes {

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path and query as sent
  std::string path;    // decoded path
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive); empty when absent.
  std::string Header(std::string_view name) const;
  // The decoded value of a query parameter; empty when absent.
  std::string Query(std::string_view key) const;
  // The bearer token of the Authorization header; empty when there is none.
  std::string Bearer() const;
  // The body parsed as JSON; null when it does not parse.
  boost::json::value JSON() const;
};

struct Reply {
  int status = 200;
  std::string body;  // sent with Content-Type application/json unless headers name another
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // wait before answering (or dropping)
  bool drop = false;                   // close the connection instead of answering
  std::string hold;                    // wait until Release(hold) before answering
  bool pass = false;                   // scripted: after the wait, the routes answer

  static Reply Json(int status, std::string body) { return Reply{status, std::move(body)}; }
  static Reply Dropped() {
    Reply r;
    r.drop = true;
    return r;
  }
};

// A WebSocket route. `admit` looks at the upgrade request: nullopt lets it go ahead, a reply
// refuses it. `serve` then owns the socket; both run on the server's thread.
struct WsRoute {
  std::function<std::optional<Reply>(const Request&)> admit;
  std::function<boost::asio::awaitable<void>(std::shared_ptr<net::WsConn>, Request)> serve;
};

// A route whose reply takes a while (it waits for another connection): a coroutine on the
// server's thread.
using AsyncHandler = std::function<boost::asio::awaitable<Reply>(Request)>;

struct ServerOptions {
  std::string address = "127.0.0.1";  // loopback only
  std::uint16_t port = 0;             // 0: any free port
  std::string certPem, keyPem;        // both set: serve TLS
};

class FakeHttpServer {
 public:
  using Handler = std::function<Reply(const Request&)>;
  using Options = ServerOptions;

  explicit FakeHttpServer(Handler handler, Options options = {});
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // "http://127.0.0.1:<port>" (https when serving TLS), no trailing "/".
  std::string URL() const;
  std::uint16_t Port() const { return port_; }

  // Scripting by path (without query), or by "METHOD path" (taken first): Push queues a one-shot
  // reply, Set installs a standing one, Clear removes both.
  void Push(const std::string& path, Reply reply);
  void Set(const std::string& path, Reply reply);
  void Clear(const std::string& path);
  void ClearAll();
  // Lets the replies held under `name` go, and those that come later.
  void Release(const std::string& name);
  // Routes served beside the handler (set them before clients come).
  void RouteWs(const std::string& path, WsRoute route);
  void RouteAsync(const std::string& path, AsyncHandler handler);
  // The server's thread, for work that touches what its routes own.
  boost::asio::any_io_executor Executor() const;

  // Requests read so far, oldest first (all, or those for one path).
  std::vector<Request> Requests() const;
  std::vector<Request> Requests(std::string_view path) const;
  // Waits until at least `count` requests for `path` were read; false on time-out.
  bool WaitForRequests(std::string_view path, std::size_t count,
                       std::chrono::milliseconds timeout) const;
  void ClearRequests();

  // Called for every request after it was answered: request and status (0 when dropped).
  void SetObserver(std::function<void(const Request&, int)> observer);

 private:
  struct Impl;
  std::optional<Reply> scripted(const Request& req);
  std::optional<WsRoute> wsRouteFor(const Request& req) const;
  std::optional<AsyncHandler> asyncRouteFor(const Request& req) const;
  void observe(const Request& req, int status);

  Handler handler_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Request> requests_;
  std::map<std::string, std::deque<Reply>, std::less<>> oneShot_;
  std::map<std::string, Reply, std::less<>> standing_;
  std::map<std::string, bool, std::less<>> released_;
  std::map<std::string, WsRoute, std::less<>> wsRoutes_;
  std::map<std::string, AsyncHandler, std::less<>> asyncRoutes_;
  std::function<void(const Request&, int)> observer_;
  bool tls_ = false;
  std::uint16_t port_ = 0;
  std::string host_;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
};

}  // namespace hv::fakes
