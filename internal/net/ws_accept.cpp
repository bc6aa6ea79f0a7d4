#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket.hpp>

#include "internal/co/coro.h"
#include "internal/net/ws_beast.h"

namespace hv::net {

namespace {
namespace beast = boost::beast;
namespace http = beast::http;
using co::kAwait;
}  // namespace

asio::awaitable<Result<std::unique_ptr<WsConn>>> AcceptWs(Transport conn, const WsRequest& req,
                                                          const WsOptions& opts) {
  error_code ignored;
  conn.Tcp().socket().set_option(asio::ip::tcp::no_delay(true), ignored);
  auto c = std::make_unique<BeastWsConn>(std::move(conn), opts);
  c->Tcp().expires_never();
  c->Ws().set_option(WsTimeout(opts.closeTimeout));
  http::request<http::empty_body> upgrade(req);
  auto [ec] = co_await c->Ws().async_accept(upgrade, kAwait);
  if (ec) co_return ec;
  c->Opened();
  co_return std::unique_ptr<WsConn>(std::move(c));
}

asio::awaitable<Result<std::unique_ptr<WsConn>>> AcceptWs(Transport conn, const WsRequest& req) {
  const WsOptions opts;
  co_return co_await AcceptWs(std::move(conn), req, opts);
}

asio::awaitable<Result<WsAccepted>> AcceptWs(Transport conn) {
  beast::flat_buffer buffer;
  http::request<http::empty_body> req;
  auto [ec, n] = co_await http::async_read(conn, buffer, req, kAwait);
  if (ec) co_return ec;
  // A client sends nothing more before the server's answer (RFC 6455, 4.1).
  if (buffer.size() > 0) co_return make_error_code(http::error::unexpected_body);
  auto ws = co_await AcceptWs(std::move(conn), req);
  if (!ws) co_return ws.error();
  co_return WsAccepted{std::move(*ws), std::move(req.base())};
}

}  // namespace hv::net
