#include "desktop/harness/page_server.h"

#include <deque>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>

#include "internal/co/coro.h"
#include "internal/co/sync.h"
#include "internal/net/asio_stream.h"
#include "internal/net/mime.h"
#include "internal/net/transport.h"
#include "internal/net/ws_conn.h"
#include "internal/sys/file.h"
#include "internal/webwin/bridge_script.h"

namespace hv::desktop::harness {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace json = boost::json;
using co::kAwait;
using tcp = asio::ip::tcp;

namespace {

// One connected page: its socket and the messages waiting to be written, in order.
struct pageConn {
  explicit pageConn(std::unique_ptr<net::WsConn> c) : ws(std::move(c)), wake(ws->Executor()) {}
  std::unique_ptr<net::WsConn> ws;
  std::deque<std::string> out;
  co::Waker wake;
  bool closed = false;
};

std::string replyText(const json::value& id, const webwin::CallResult& r) {
  return webwin::ReplyJSON(r, &id);
}

}  // namespace

struct PageServer::State : std::enable_shared_from_this<PageServer::State> {
  State(asio::any_io_executor e, PageServerOptions o)
      : ex(std::move(e)), opts(std::move(o)), acceptor(ex), cap(webwin::RandomCapability()) {}

  asio::any_io_executor ex;
  PageServerOptions opts;
  tcp::acceptor acceptor;
  std::string cap;
  std::string prefix;  // "/<cap>/"
  std::string wsURL;
  std::set<std::shared_ptr<pageConn>> pages;  // network thread only
  std::string clipboard;                      // network thread only

  // Network thread only.
  void send(const std::shared_ptr<pageConn>& p, std::string text) {
    if (p->closed) return;
    p->out.push_back(std::move(text));
    p->wake.Wake();
  }

  std::optional<std::string> file(std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    if (!opts.bundleDir.empty()) {
      for (std::string_view rest = path; !rest.empty();) {
        auto seg = rest.substr(0, rest.find('/'));
        if (seg == "..") return std::nullopt;
        rest.remove_prefix(std::min(rest.size(), seg.size() + 1));
      }
      auto data = sys::ReadFile(opts.bundleDir + std::string(path), 256 << 20);
      if (!data) return std::nullopt;
      return std::move(*data);
    }
    const webwin::Asset* a = opts.assets ? opts.assets->Find(path) : nullptr;
    if (!a) return std::nullopt;
    return std::string(a->data);
  }

  http::response<http::string_body> respond(const http::request<http::string_body>& req,
                                            std::string_view path) {
    http::response<http::string_body> res(http::status::ok, req.version());
    res.keep_alive(req.keep_alive());
    res.set(http::field::cache_control, "no-store");
    if (path == "__hv/bridge.js") {
      res.set(http::field::content_type, "text/javascript; charset=utf-8");
      res.body() = webwin::WebSocketBridgeScript(wsURL, opts.env);
    } else if (auto data = file("/" + std::string(path))) {
      std::string name = path.empty() ? "index.html" : std::string(path);
      res.set(http::field::content_type, net::MimeType(name));
      if (name == "index.html") {
        // The bridge comes before every script of the page.
        std::string tag = "<script src=\"" + prefix + "__hv/bridge.js\"></script>";
        auto head = data->find("<head>");
        data->insert(head == std::string::npos ? 0 : head + 6, tag);
      }
      res.body() = std::move(*data);
    } else {
      res.result(http::status::not_found);
      res.set(http::field::content_type, "text/plain");
      res.body() = "not found\n";
    }
    res.prepare_payload();
    return res;
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    net::Transport t(std::move(socket));
    boost::beast::flat_buffer buf;
    for (;;) {
      http::request<http::string_body> req;
      t.Tcp().expires_after(std::chrono::seconds(30));
      auto [ec, n] = co_await http::async_read(t, buf, req, kAwait);
      if (ec) co_return;
      t.Tcp().expires_never();
      auto target = boost::urls::parse_origin_form(req.target());
      std::string path = target ? std::string(target->path()) : "";
      if (!path.starts_with(prefix)) {
        http::response<http::string_body> res(http::status::not_found, req.version());
        res.prepare_payload();
        co_await http::async_write(t, res, kAwait);
        co_return;
      }
      std::string rest = path.substr(prefix.size());
      if (boost::beast::websocket::is_upgrade(req) && rest == "__hv/ws") {
        auto ws = co_await net::AcceptWs(std::move(t), req.base());
        if (ws) co_await page(std::make_shared<pageConn>(std::move(*ws)));
        co_return;
      }
      auto res = respond(req, rest);
      auto [wec, w] = co_await http::async_write(t, res, kAwait);
      if (wec || !res.keep_alive()) co_return;
    }
  }

  asio::awaitable<void> writer(std::shared_ptr<pageConn> p) {
    while (!p->closed) {
      while (!p->out.empty()) {
        std::string text = std::move(p->out.front());
        p->out.pop_front();
        const auto failed = co_await p->ws->Write(net::WsType::text, text);
        if (failed) {
          p->closed = true;
          co_return;
        }
      }
      co_await p->wake.Wait();
    }
  }

  asio::awaitable<void> page(std::shared_ptr<pageConn> p) {
    pages.insert(p);
    asio::co_spawn(ex, writer(p), asio::detached);
    for (;;) {
      auto msg = co_await p->ws->Read();
      if (!msg) break;
      boost::system::error_code ec;
      json::value v = json::parse(msg->data, ec);
      const json::object* m = v.if_object();
      if (ec || !m) continue;
      json::value id = m->contains("id") ? m->at("id") : json::value();
      if (const json::value* op = m->if_contains("win"); op && op->is_string()) {
        std::string name(op->get_string());
        if (opts.onWindowCall) opts.onWindowCall(name);
        send(p, replyText(id, json::value(name == "isMaximised" ? json::value(false) : nullptr)));
      } else if (const json::value* op = m->if_contains("clip"); op && op->is_string()) {
        if (op->get_string() == "writeText" && m->contains("text") && m->at("text").is_string()) {
          clipboard = m->at("text").get_string();
          send(p, replyText(id, json::value()));
        } else {
          send(p, replyText(id, json::value(clipboard)));
        }
      } else if (m->contains("ready")) {
        send(p, replyText(id, json::value()));
      } else if (const json::value* method = m->if_contains("method");
                 method && method->is_string() && m->contains("args") && m->at("args").is_array()) {
        auto self = shared_from_this();
        opts.dispatch->Run(*opts.pool, std::string(method->get_string()), m->at("args").get_array(),
                           [self, p, id](webwin::CallResult r) {
                             asio::post(self->ex, [self, p, text = replyText(id, r)]() mutable {
                               self->send(p, std::move(text));
                             });
                           });
      } else {
        send(p, replyText(id, webwin::CallResult(sys::TextError{"malformed call"})));
      }
    }
    p->closed = true;
    p->wake.Wake();
    pages.erase(p);
  }

  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kAwait);
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) continue;
      asio::co_spawn(ex, serve(std::move(socket)), asio::detached);
    }
  }
};

PageServer::PageServer(asio::any_io_executor ex, PageServerOptions options)
    : st_(std::make_shared<State>(std::move(ex), std::move(options))) {}

PageServer::~PageServer() {
  asio::post(st_->ex, [st = st_] { st->acceptor.close(); });
}

sys::TextResult<std::string> PageServer::Start(const std::string& address) {
  std::string host, port;
  if (!net::SplitHostPort(address, &host, &port)) return sys::TextError{"bad listen address"};
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(host, ec);
  if (ec) return sys::TextError{"bad listen address"};
  tcp::endpoint ep(ip, static_cast<std::uint16_t>(std::stoi(port)));
  st_->acceptor.open(ep.protocol(), ec);
  if (!ec) st_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) st_->acceptor.bind(ep, ec);
  if (!ec) st_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return sys::TextError{"listen " + address + ": " + ec.message()};
  std::string origin = net::EndpointText(st_->acceptor.local_endpoint());
  st_->prefix = "/" + st_->cap + "/";
  st_->wsURL = "ws://" + origin + st_->prefix + "__hv/ws";
  asio::co_spawn(st_->ex, st_->accept(), asio::detached);
  return {boost::system::in_place_value, "http://" + origin + st_->prefix};
}

void PageServer::Broadcast(std::string eventJSON) {
  asio::post(st_->ex, [st = st_, text = std::move(eventJSON)] {
    for (const auto& p : st->pages) st->send(p, text);
  });
}

}  // namespace hv::desktop::harness
