#include "tests/fakes/controld/fake_http.h"

#include <strings.h>

#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>

#include "internal/co/coro.h"
#include "internal/net/transport.h"

namespace hv::fakes {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using co::kAwait;
constexpr std::size_t kBodyLimit = 64 << 20;
}  // namespace

std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return {};
}

std::string Request::Query(std::string_view key) const {
  auto u = boost::urls::parse_origin_form(target);
  if (!u) return {};
  auto params = u->params();
  auto it = params.find(key);
  return it == params.end() ? std::string() : std::string((*it).value);
}

std::string Request::Bearer() const {
  std::string auth = Header("Authorization");
  return auth.starts_with("Bearer ") ? auth.substr(7) : std::string();
}

boost::json::value Request::JSON() const {
  boost::system::error_code ec;
  auto v = boost::json::parse(body, ec);
  return ec ? boost::json::value() : v;
}

namespace {

Request toRequest(const http::request<http::string_body>& m) {
  Request r;
  r.method = std::string(m.method_string());
  r.target = std::string(m.target());
  auto u = boost::urls::parse_origin_form(r.target);
  r.path = u ? std::string(u->path()) : r.target;
  for (const auto& f : m) r.headers.emplace_back(f.name_string(), f.value());
  r.body = m.body();
  return r;
}

}  // namespace

struct FakeHttpServer::Impl {
  FakeHttpServer& owner;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::unique_ptr<ssl::context> tls;

  explicit Impl(FakeHttpServer& o) : owner(o) {}

  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kAwait);
      if (ec) co_return;
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    if (!tls) {
      net::Transport stream(std::move(socket));
      co_await serve(stream);
      co_return;
    }
    net::Transport stream(net::TlsStream(beast::tcp_stream(std::move(socket)), *tls));
    auto ec = co_await stream.Handshake(ssl::stream_base::server);
    if (!ec) co_await serve(stream);
  }

  asio::awaitable<void> waitReleased(const std::string& name) {
    for (;;) {
      {
        std::lock_guard lock(owner.mu_);
        if (owner.released_.contains(name)) co_return;
      }
      asio::steady_timer timer(io, std::chrono::milliseconds(10));
      co_await timer.async_wait(kAwait);
    }
  }

  // Holds and delays `r` as it says; true when it is to be dropped.
  asio::awaitable<bool> pause(const Reply& r) {
    if (!r.hold.empty()) co_await waitReleased(r.hold);
    if (r.delay.count() > 0) {
      asio::steady_timer timer(io, r.delay);
      co_await timer.async_wait(kAwait);
    }
    co_return r.drop;
  }

  asio::awaitable<void> serve(net::Transport& stream) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kBodyLimit);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, kAwait);
      if (ec) co_return;
      const auto& msg = parser.get();
      Request req = toRequest(msg);
      {
        std::lock_guard lock(owner.mu_);
        owner.requests_.push_back(req);
      }
      owner.cv_.notify_all();
      std::optional<Reply> reply;
      if (req.method == "OPTIONS") reply = Reply{204};
      if (!reply) reply = owner.scripted(req);
      if (reply && reply->pass) {
        const bool dropped = co_await pause(*reply);
        if (dropped) {
          owner.observe(req, 0);
          co_return;
        }
        reply.reset();
      }
      if (!reply) {
        if (auto ws = owner.wsRouteFor(req)) {
          reply = ws->admit ? ws->admit(req) : std::nullopt;
          if (!reply) {
            owner.observe(req, 101);
            auto conn = co_await net::AcceptWs(std::move(stream), msg);
            if (conn) co_await ws->serve(std::move(*conn), std::move(req));
            co_return;
          }
        } else if (auto handler = owner.asyncRouteFor(req)) {
          reply = co_await (*handler)(req);
        } else {
          reply =
              owner.handler_ ? owner.handler_(req) : Reply::Json(404, R"({"error":"not found"})");
        }
      }
      const bool dropped = co_await pause(*reply);
      if (dropped) {
        owner.observe(req, 0);
        co_return;
      }
      http::response<http::string_body> res{static_cast<http::status>(reply->status), 11};
      bool typed = false;
      for (const auto& [k, v] : reply->headers) {
        res.insert(k, v);
        typed = typed || strcasecmp(k.c_str(), "Content-Type") == 0;
      }
      if (!typed && !reply->body.empty()) res.set(http::field::content_type, "application/json");
      res.set(http::field::access_control_allow_origin, "*");
      res.set(http::field::access_control_allow_headers,
              "Authorization, Content-Type, If-None-Match");
      res.set(http::field::access_control_allow_methods, "GET, POST, DELETE");
      res.set(http::field::access_control_expose_headers, "ETag");
      res.body() = std::move(reply->body);
      res.keep_alive(msg.keep_alive());
      res.prepare_payload();
      auto [wec, wn] = co_await http::async_write(stream, res, kAwait);
      owner.observe(req, reply->status);
      if (wec || !res.keep_alive()) co_return;
    }
  }
};

FakeHttpServer::FakeHttpServer(Handler handler, Options options)
    : handler_(std::move(handler)), impl_(std::make_unique<Impl>(*this)) {
  auto addr = asio::ip::make_address(options.address);
  if (!addr.is_loopback()) throw std::invalid_argument("fake servers listen on loopback only");
  host_ = addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string();
  if (!options.certPem.empty()) {
    tls_ = true;
    impl_->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(options.certPem));
    impl_->tls->use_private_key(asio::buffer(options.keyPem), ssl::context::pem);
  }
  tcp::endpoint ep(addr, options.port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();

  asio::co_spawn(impl_->io, impl_->accept(), asio::detached);
  thread_ = std::thread([this] { impl_->io.run(); });
}

FakeHttpServer::~FakeHttpServer() {
  impl_->io.stop();
  thread_.join();
}

std::string FakeHttpServer::URL() const {
  return (tls_ ? "https://" : "http://") + host_ + ":" + std::to_string(port_);
}

void FakeHttpServer::Push(const std::string& path, Reply reply) {
  std::lock_guard lock(mu_);
  oneShot_[path].push_back(std::move(reply));
}

void FakeHttpServer::Set(const std::string& path, Reply reply) {
  std::lock_guard lock(mu_);
  standing_[path] = std::move(reply);
}

void FakeHttpServer::Clear(const std::string& path) {
  std::lock_guard lock(mu_);
  oneShot_.erase(path);
  standing_.erase(path);
}

void FakeHttpServer::ClearAll() {
  std::lock_guard lock(mu_);
  oneShot_.clear();
  standing_.clear();
}

void FakeHttpServer::Release(const std::string& name) {
  std::lock_guard lock(mu_);
  released_[name] = true;
}

std::vector<Request> FakeHttpServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<Request> FakeHttpServer::Requests(std::string_view path) const {
  std::lock_guard lock(mu_);
  std::vector<Request> out;
  for (const auto& r : requests_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

bool FakeHttpServer::WaitForRequests(std::string_view path, std::size_t count,
                                     std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (const auto& r : requests_) n += r.path == path;
    return n >= count;
  });
}

void FakeHttpServer::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

void FakeHttpServer::SetObserver(std::function<void(const Request&, int)> observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

std::optional<Reply> FakeHttpServer::scripted(const Request& req) {
  std::lock_guard lock(mu_);
  for (const std::string& key : {req.method + " " + req.path, req.path}) {
    if (auto it = oneShot_.find(key); it != oneShot_.end() && !it->second.empty()) {
      Reply r = std::move(it->second.front());
      it->second.pop_front();
      return r;
    }
    if (auto it = standing_.find(key); it != standing_.end()) return it->second;
  }
  return std::nullopt;
}

std::optional<WsRoute> FakeHttpServer::wsRouteFor(const Request& req) const {
  if (strcasecmp(req.Header("Upgrade").c_str(), "websocket") != 0) return std::nullopt;
  std::lock_guard lock(mu_);
  auto it = wsRoutes_.find(req.path);
  if (it == wsRoutes_.end()) return std::nullopt;
  return it->second;
}

std::optional<AsyncHandler> FakeHttpServer::asyncRouteFor(const Request& req) const {
  std::lock_guard lock(mu_);
  auto it = asyncRoutes_.find(req.path);
  if (it == asyncRoutes_.end()) return std::nullopt;
  return it->second;
}

void FakeHttpServer::RouteWs(const std::string& path, WsRoute route) {
  std::lock_guard lock(mu_);
  wsRoutes_[path] = std::move(route);
}

void FakeHttpServer::RouteAsync(const std::string& path, AsyncHandler handler) {
  std::lock_guard lock(mu_);
  asyncRoutes_[path] = std::move(handler);
}

asio::any_io_executor FakeHttpServer::Executor() const {
  return impl_->io.get_executor();
}

void FakeHttpServer::observe(const Request& req, int status) {
  std::function<void(const Request&, int)> observer;
  {
    std::lock_guard lock(mu_);
    observer = observer_;
  }
  if (observer) observer(req, status);
}

}  // namespace hv::fakes
