#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>

#include "internal/co/coro.h"
#include "internal/net/http_client.h"
#include "internal/net/ws_beast.h"

namespace hv::net {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using Clock = std::chrono::steady_clock;
using co::kAwait;

struct WsTarget {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string hostHeader;
  std::string path;  // path and query
};

Result<WsTarget> parseWsURL(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return make_error_code(asio::error::invalid_argument);
  const auto& u = *parsed;
  WsTarget t;
  if (u.scheme_id() == boost::urls::scheme::wss) {
    t.tls = true;
    t.port = "443";
  } else if (u.scheme_id() == boost::urls::scheme::ws) {
    t.port = "80";
  } else {
    return make_error_code(asio::error::invalid_argument);
  }
  t.host = u.host_address();
  if (t.host.empty()) return make_error_code(asio::error::invalid_argument);
  if (u.has_port()) t.port = u.port();
  t.hostHeader = u.encoded_host();
  if (u.has_port()) t.hostHeader += ":" + t.port;
  t.path = u.encoded_target();
  if (t.path.empty()) t.path = "/";
  if (!t.tls && !IsLoopbackHost(t.host)) {
    return make_error_code(boost::system::errc::protocol_not_supported);
  }
  return t;
}

asio::awaitable<Result<std::unique_ptr<WsConn>>> upgradeClient(std::unique_ptr<BeastWsConn> c,
                                                               const WsTarget& t,
                                                               const WsDialOptions& opts,
                                                               Clock::time_point deadline,
                                                               int* httpStatus) {
  auto& ws = c->Ws();
  c->Tcp().expires_never();
  auto left = deadline == Clock::time_point::max()
                  ? Clock::duration::zero()
                  : std::max(deadline - Clock::now(), Clock::duration(1));
  ws.set_option(WsTimeout(left));
  ws.set_option(websocket::stream_base::decorator([headers = opts.headers](auto& req) {
    for (const auto& [name, value] : headers) req.set(name, value);
  }));
  websocket::response_type res;
  auto [ec] = co_await ws.async_handshake(res, t.hostHeader, t.path, kAwait);
  if (httpStatus && res.result_int() != 0) *httpStatus = static_cast<int>(res.result_int());
  if (ec) co_return ec;
  c->Opened();
  co_return std::unique_ptr<WsConn>(std::move(c));
}

}  // namespace

asio::awaitable<Result<std::unique_ptr<WsConn>>> DialWs(std::string url, const WsDialOptions& opts,
                                                        int* httpStatus) {
  auto target = parseWsURL(url);
  if (!target) co_return target.error();
  const WsTarget& t = *target;
  const auto deadline = opts.timeout > Clock::duration::zero() ? Clock::now() + opts.timeout
                                                               : Clock::time_point::max();
  auto ex = co_await asio::this_coro::executor;

  asio::ip::tcp::resolver resolver(ex);
  auto [rec, results] = co_await resolver.async_resolve(t.host, t.port, kAwait);
  if (rec) co_return rec;
  if (Clock::now() >= deadline) co_return make_error_code(beast::error::timeout);

  beast::tcp_stream tcp(ex);
  if (deadline != Clock::time_point::max()) tcp.expires_at(deadline);
  auto [cec, ep] = co_await tcp.async_connect(results, kAwait);
  if (cec) co_return cec;
  error_code ignored;
  tcp.socket().set_option(asio::ip::tcp::no_delay(true), ignored);

  std::unique_ptr<BeastWsConn> c;
  if (!t.tls) {
    c = std::make_unique<BeastWsConn>(Transport(std::move(tcp)), opts);
  } else {
    auto tlsCtx = opts.tls ? opts.tls : DefaultTlsContext();
    auto tls = Transport::TlsClient(std::move(tcp), *tlsCtx, t.host);
    auto hec = co_await tls.Handshake(ssl::stream_base::client);
    if (hec) co_return hec;
    c = std::make_unique<BeastWsConn>(std::move(tls), opts);
  }
  co_return co_await upgradeClient(std::move(c), t, opts, deadline, httpStatus);
}

asio::awaitable<Result<std::unique_ptr<WsConn>>> DialWs(std::string url) {
  const WsDialOptions opts;
  co_return co_await DialWs(std::move(url), opts);
}

}  // namespace hv::net
