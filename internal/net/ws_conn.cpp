#include "internal/net/ws_conn.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include "internal/net/asio_stream.h"
#include "internal/net/http_client.h"

namespace hv::net {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using Clock = std::chrono::steady_clock;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// The sending turn: the channel's one slot is held by the sender whose turn it is, and waiting
// senders are queued by the channel in order.
class sendTurn {
 public:
  explicit sendTurn(asio::any_io_executor ex) : slot_(std::move(ex), 1) {}

  class held {
   public:
    held() = default;
    explicit held(sendTurn* t) : t_(t) {}
    held(held&& o) noexcept : t_(std::exchange(o.t_, nullptr)) {}
    held& operator=(held&&) = delete;
    ~held() {
      if (t_) t_->slot_.try_receive([](error_code) {});
    }
    explicit operator bool() const { return t_ != nullptr; }

   private:
    sendTurn* t_ = nullptr;
  };

  // An empty result when the wait was cancelled.
  asio::awaitable<held> take() {
    auto [ec] = co_await slot_.async_send(error_code(), kAwait);
    co_return ec ? held() : held(this);
  }

 private:
  asio::experimental::channel<void(error_code)> slot_;
};

websocket::stream_base::timeout timeoutOf(Clock::duration limit) {
  websocket::stream_base::timeout t{};
  t.handshake_timeout = limit > Clock::duration::zero() ? limit : websocket::stream_base::none();
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  return t;
}

template <typename Stream>
class wsImpl final : public WsConn {
 public:
  wsImpl(Stream s, const WsOptions& opts)
      : ws_(std::move(s)), turn_(ws_.get_executor()), closeTimeout_(opts.closeTimeout) {
    ws_.auto_fragment(false);
    ws_.read_message_max(kDefaultReadLimit);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong && onPong_) onPong_({payload.data(), payload.size()});
    });
  }

  websocket::stream<Stream>& ws() { return ws_; }
  beast::tcp_stream& tcp() { return beast::get_lowest_layer(ws_); }

  // After the opening handshake: the time limit now bounds the close handshake.
  void opened() {
    tcp().expires_never();
    ws_.set_option(timeoutOf(closeTimeout_));
  }

  asio::any_io_executor Executor() override { return ws_.get_executor(); }

  asio::awaitable<Result<WsMessage>> Read() override {
    WsMessage m;
    auto buf = asio::dynamic_buffer(m.data);
    auto [ec, n] = co_await ws_.async_read(buf, kAwait);
    if (ec) {
      if (ec == websocket::error::closed) {
        const auto& r = ws_.reason();
        closeCode_ = r.code == websocket::close_code::none ? 1005 : r.code;
        closeReason_.assign(r.reason.data(), r.reason.size());
      }
      CloseNow();
      co_return ec;
    }
    m.type = ws_.got_text() ? WsType::text : WsType::binary;
    co_return m;
  }

  asio::awaitable<error_code> Write(WsType type,
                                    std::span<const asio::const_buffer> bufs) override {
    auto turn = co_await turn_.take();
    if (!turn) co_return asio::error::operation_aborted;
    if (!ws_.is_open()) co_return websocket::error::closed;
    ws_.binary(type == WsType::binary);
    auto [ec, n] = co_await ws_.async_write(bufs, kAwait);
    co_return ec;
  }
  using WsConn::Write;

  asio::awaitable<error_code> Ping(std::string_view payload) override {
    if (payload.size() > websocket::ping_data::static_capacity) {
      co_return asio::error::invalid_argument;
    }
    auto turn = co_await turn_.take();
    if (!turn) co_return asio::error::operation_aborted;
    if (!ws_.is_open()) co_return websocket::error::closed;
    auto [ec] =
        co_await ws_.async_ping(websocket::ping_data(payload.data(), payload.size()), kAwait);
    co_return ec;
  }

  asio::awaitable<error_code> Close(std::uint16_t code, std::string_view reason) override {
    auto turn = co_await turn_.take();
    if (!turn) co_return asio::error::operation_aborted;
    if (!ws_.is_open()) co_return websocket::error::closed;
    reason = reason.substr(0, websocket::reason_string::static_capacity);
    websocket::close_reason cr(static_cast<websocket::close_code>(code),
                               beast::string_view(reason.data(), reason.size()));
    auto [ec] = co_await ws_.async_close(cr, kAwait);
    CloseNow();
    co_return ec;
  }

  void CloseNow() override {
    error_code ignored;
    tcp().socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    tcp().close();
  }

  void SetReadLimit(std::size_t bytes) override { ws_.read_message_max(bytes); }
  void OnPong(std::function<void(std::string_view)> observer) override {
    onPong_ = std::move(observer);
  }
  std::uint16_t CloseCode() const override { return closeCode_; }
  std::string CloseReason() const override { return closeReason_; }

  std::string LocalAddress() const override {
    error_code ec;
    auto ep = beast::get_lowest_layer(ws_).socket().local_endpoint(ec);
    return ec ? std::string() : EndpointText(ep);
  }
  std::string RemoteAddress() const override {
    error_code ec;
    auto ep = beast::get_lowest_layer(ws_).socket().remote_endpoint(ec);
    return ec ? std::string() : EndpointText(ep);
  }

 private:
  websocket::stream<Stream> ws_;
  sendTurn turn_;
  Clock::duration closeTimeout_;
  std::function<void(std::string_view)> onPong_;
  std::uint16_t closeCode_ = 0;
  std::string closeReason_;
};

struct wsTarget {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string hostHeader;
  std::string path;  // path and query
};

Result<wsTarget> parseWsURL(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return make_error_code(asio::error::invalid_argument);
  const auto& u = *parsed;
  wsTarget t;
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

// The name (SNI and certificate name) or address the server's certificate must carry.
void expectServerName(SSL* native, const std::string& host) {
  error_code notAddress;
  asio::ip::make_address(host, notAddress);
  if (notAddress) {
    SSL_set_tlsext_host_name(native, host.c_str());
    SSL_set1_host(native, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), host.c_str());
  }
}

template <typename Stream>
asio::awaitable<Result<std::unique_ptr<WsConn>>> upgradeClient(std::unique_ptr<wsImpl<Stream>> c,
                                                               const wsTarget& t,
                                                               const WsDialOptions& opts,
                                                               Clock::time_point deadline,
                                                               int* httpStatus) {
  auto& ws = c->ws();
  c->tcp().expires_never();
  auto left = deadline == Clock::time_point::max()
                  ? Clock::duration::zero()
                  : std::max(deadline - Clock::now(), Clock::duration(1));
  ws.set_option(timeoutOf(left));
  ws.set_option(websocket::stream_base::decorator([headers = opts.headers](auto& req) {
    for (const auto& [name, value] : headers) req.set(name, value);
  }));
  websocket::response_type res;
  auto [ec] = co_await ws.async_handshake(res, t.hostHeader, t.path, kAwait);
  if (httpStatus && res.result_int() != 0) *httpStatus = static_cast<int>(res.result_int());
  if (ec) co_return ec;
  c->opened();
  co_return std::unique_ptr<WsConn>(std::move(c));
}

template <typename Stream>
asio::awaitable<Result<std::unique_ptr<WsConn>>> acceptOn(Stream s, const WsRequest& req,
                                                          const WsOptions& opts) {
  auto c = std::make_unique<wsImpl<Stream>>(std::move(s), opts);
  c->tcp().expires_never();
  c->ws().set_option(timeoutOf(opts.closeTimeout));
  http::request<http::empty_body> upgrade(req);
  auto [ec] = co_await c->ws().async_accept(upgrade, kAwait);
  if (ec) co_return ec;
  c->opened();
  co_return std::unique_ptr<WsConn>(std::move(c));
}

}  // namespace

asio::awaitable<error_code> WsConn::Write(WsType type, std::string_view data) {
  std::array<asio::const_buffer, 1> one{asio::buffer(data)};
  co_return co_await Write(type, std::span<const asio::const_buffer>(one));
}

asio::awaitable<Result<std::unique_ptr<WsConn>>> DialWs(std::string url, const WsDialOptions& opts,
                                                        int* httpStatus) {
  auto target = parseWsURL(url);
  if (!target) co_return target.error();
  const wsTarget& t = *target;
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

  if (!t.tls) {
    auto c = std::make_unique<wsImpl<beast::tcp_stream>>(std::move(tcp), opts);
    co_return co_await upgradeClient(std::move(c), t, opts, deadline, httpStatus);
  }
  auto tlsCtx = opts.tls ? opts.tls : DefaultTlsContext();
  WsTlsStream tls(std::move(tcp), *tlsCtx);
  expectServerName(tls.native_handle(), t.host);
  tls.set_verify_mode(ssl::verify_peer);
  auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, kAwait);
  if (hec) co_return hec;
  auto c = std::make_unique<wsImpl<WsTlsStream>>(std::move(tls), opts);
  co_return co_await upgradeClient(std::move(c), t, opts, deadline, httpStatus);
}

asio::awaitable<Result<std::unique_ptr<WsConn>>> DialWs(std::string url) {
  const WsDialOptions opts;
  co_return co_await DialWs(std::move(url), opts);
}

asio::awaitable<Result<std::unique_ptr<WsConn>>> AcceptWs(beast::tcp_stream socket,
                                                          const WsRequest& req,
                                                          const WsOptions& opts) {
  error_code ignored;
  socket.socket().set_option(asio::ip::tcp::no_delay(true), ignored);
  co_return co_await acceptOn(std::move(socket), req, opts);
}

asio::awaitable<Result<std::unique_ptr<WsConn>>> AcceptWs(WsTlsStream socket, const WsRequest& req,
                                                          const WsOptions& opts) {
  error_code ignored;
  beast::get_lowest_layer(socket).socket().set_option(asio::ip::tcp::no_delay(true), ignored);
  co_return co_await acceptOn(std::move(socket), req, opts);
}

asio::awaitable<Result<std::unique_ptr<WsConn>>> AcceptWs(beast::tcp_stream socket,
                                                          const WsRequest& req) {
  const WsOptions opts;
  co_return co_await AcceptWs(std::move(socket), req, opts);
}

asio::awaitable<Result<std::unique_ptr<WsConn>>> AcceptWs(WsTlsStream socket,
                                                          const WsRequest& req) {
  const WsOptions opts;
  co_return co_await AcceptWs(std::move(socket), req, opts);
}

}  // namespace hv::net
