#include "hostd/front/http_server.h"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>

#include "internal/co/coro.h"
#include "internal/net/asio_stream.h"
#include "internal/net/query.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using co::kAwait;

// Accept failures that pass when descriptors or memory free up, or that concern one client only.
bool temporary(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec.value() == ENFILE;
}

}  // namespace

struct HttpServer::conn {
  net::Transport* stream = nullptr;
  bool active = false;  // a request is being handled
};

HttpExchange::HttpExchange(net::Transport& stream, beast::flat_buffer& buffer, Request req,
                           std::string remote, std::function<void()> onTakeOver)
    : stream_(stream),
      buffer_(buffer),
      req_(std::move(req)),
      remote_(std::move(remote)),
      onTakeOver_(std::move(onTakeOver)) {
  // Path and query are read apart, so that a malformed query pair costs only that pair.
  std::string_view target(req_.target().data(), req_.target().size());
  const auto mark = target.find('?');
  if (auto path = boost::urls::parse_origin_form(target.substr(0, mark))) path_ = path->path();
  if (mark != std::string_view::npos) query_ = net::ParseQuery(target.substr(mark + 1));
}

std::string HttpExchange::query(std::string_view key) const {
  return net::QueryValue(query_, key);
}

template <typename Body>
asio::awaitable<void> HttpExchange::send(http::response<Body>& res) {
  replied_ = true;
  res.version(req_.version());
  res.keep_alive(req_.keep_alive() && res.keep_alive());
  if (!res.has_content_length() && !res.chunked()) res.prepare_payload();
  close_ = !res.keep_alive();
  if (req_.method() == http::verb::head) {
    http::response<http::empty_body> head(res.base());
    http::serializer<false, http::empty_body> sr(head);
    sr.split(true);
    auto [ec, n] = co_await http::async_write_header(stream_, sr, kAwait);
    if (ec) close_ = true;
    co_return;
  }
  auto [ec, n] = co_await http::async_write(stream_, res, kAwait);
  if (ec) close_ = true;
}

asio::awaitable<void> HttpExchange::reply(http::response<http::string_body> res) {
  co_await send(res);
}

asio::awaitable<void> HttpExchange::reply(http::response<http::file_body> res) {
  co_await send(res);
}

asio::awaitable<void> HttpExchange::replyText(http::status status, std::string body) {
  http::response<http::string_body> res(status, req_.version());
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::move(body);
  co_await send(res);
}

asio::awaitable<void> HttpExchange::replyError(http::status status, std::string_view text) {
  http::response<http::string_body> res(status, req_.version());
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = std::string(text) + "\n";
  co_await send(res);
}

net::Transport HttpExchange::takeOver() {
  takenOver_ = true;
  onTakeOver_();
  return std::move(stream_);
}

std::shared_ptr<HttpServer> HttpServer::Make(Options options) {
  return std::shared_ptr<HttpServer>(new HttpServer(options));
}

void HttpServer::Handle(std::string pattern, Handler handler) {
  routes_[std::move(pattern)] = std::move(handler);
}

const HttpServer::Handler* HttpServer::route(const std::string& path) const {
  if (auto it = routes_.find(path); it != routes_.end()) return &it->second;
  if (auto it = routes_.find("/"); it != routes_.end()) return &it->second;
  return nullptr;
}

asio::awaitable<error_code> HttpServer::Serve(asio::ip::tcp::acceptor& acceptor) {
  auto self = shared_from_this();
  acceptor_ = &acceptor;
  auto backoff = std::chrono::milliseconds(5);
  while (!closing_) {
    auto [ec, socket] = co_await acceptor.async_accept(kAwait);
    if (closing_) break;
    if (ec && temporary(ec)) {
      asio::steady_timer wait(co_await asio::this_coro::executor, backoff);
      co_await wait.async_wait(kAwait);
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    if (ec) co_return ec;
    backoff = std::chrono::milliseconds(5);
    asio::co_spawn(acceptor.get_executor(), serveConn(std::move(socket)), asio::detached);
  }
  acceptor_ = nullptr;
  co_return error_code();
}

asio::awaitable<void> HttpServer::serveConn(asio::ip::tcp::socket socket) {
  auto self = shared_from_this();
  boost::system::error_code ec;
  const std::string remote = net::EndpointText(socket.remote_endpoint(ec));
  net::Transport stream(std::move(socket));
  beast::flat_buffer buffer;
  conn c{&stream};
  conns_.insert(&c);
  bool tracked = true;
  auto untrack = [&] {
    if (tracked) conns_.erase(&c);
    tracked = false;
  };
  while (!closing_) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(options_.bodyLimit);
    stream.Tcp().expires_after(options_.readTimeout);
    auto [rec, n] = co_await http::async_read(stream, buffer, parser, kAwait);
    if (rec) break;
    stream.Tcp().expires_never();
    c.active = true;
    HttpExchange ex(stream, buffer, parser.release(), remote, untrack);
    if (const Handler* h = route(ex.path())) {
      co_await (*h)(ex);
    } else {
      co_await ex.replyError(http::status::not_found, "404 page not found");
    }
    if (ex.takenOver_) co_return;
    if (!ex.replied_) {
      co_await ex.replyError(http::status::internal_server_error, "internal error");
    }
    c.active = false;
    if (ex.close_) break;
  }
  untrack();
  stream.Tcp().socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  stream.Tcp().close();
}

asio::awaitable<void> HttpServer::Shutdown(std::chrono::steady_clock::duration limit) {
  auto self = shared_from_this();
  closing_ = true;
  if (acceptor_) {
    boost::system::error_code ec;
    acceptor_->close(ec);
  }
  auto closeIf = [this](bool activeToo) {
    for (conn* c : conns_) {
      if (activeToo || !c->active) c->stream->Tcp().cancel();
    }
  };
  closeIf(false);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (std::any_of(conns_.begin(), conns_.end(), [](conn* c) { return c->active; }) &&
         std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(kAwait);
    closeIf(false);
  }
  closeIf(true);
}

}  // namespace hv::hostd
