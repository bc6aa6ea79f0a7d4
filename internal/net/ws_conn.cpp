#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include "internal/co/coro.h"
#include "internal/net/asio_stream.h"
#include "internal/net/ws_beast.h"

namespace hv::net {

namespace {
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;
using co::kAwait;
}  // namespace

websocket::stream_base::timeout WsTimeout(Clock::duration limit) {
  websocket::stream_base::timeout t{};
  t.handshake_timeout = limit > Clock::duration::zero() ? limit : websocket::stream_base::none();
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  return t;
}

BeastWsConn::BeastWsConn(Transport s, const WsOptions& opts)
    : ws_(std::move(s)), turn_(ws_.get_executor()), closeTimeout_(opts.closeTimeout) {
  ws_.auto_fragment(false);
  ws_.read_message_max(kDefaultReadLimit);
  ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::pong && onPong_) onPong_({payload.data(), payload.size()});
  });
}

void BeastWsConn::Opened() {
  Tcp().expires_never();
  ws_.set_option(WsTimeout(closeTimeout_));
}

asio::awaitable<Result<WsMessage>> BeastWsConn::Read() {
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

asio::awaitable<error_code> BeastWsConn::Write(WsType type,
                                               std::span<const asio::const_buffer> bufs) {
  auto turn = co_await turn_.Lock();
  if (!turn) co_return asio::error::operation_aborted;
  if (!ws_.is_open()) co_return websocket::error::closed;
  ws_.binary(type == WsType::binary);
  auto [ec, n] = co_await ws_.async_write(bufs, kAwait);
  co_return ec;
}

asio::awaitable<error_code> BeastWsConn::Ping(std::string_view payload) {
  if (payload.size() > websocket::ping_data::static_capacity) {
    co_return asio::error::invalid_argument;
  }
  auto turn = co_await turn_.Lock();
  if (!turn) co_return asio::error::operation_aborted;
  if (!ws_.is_open()) co_return websocket::error::closed;
  auto [ec] = co_await ws_.async_ping(websocket::ping_data(payload.data(), payload.size()), kAwait);
  co_return ec;
}

asio::awaitable<error_code> BeastWsConn::Close(std::uint16_t code, std::string_view reason) {
  auto turn = co_await turn_.Lock();
  if (!turn) co_return asio::error::operation_aborted;
  if (!ws_.is_open()) co_return websocket::error::closed;
  reason = reason.substr(0, websocket::reason_string::static_capacity);
  websocket::close_reason cr(static_cast<websocket::close_code>(code),
                             beast::string_view(reason.data(), reason.size()));
  auto [ec] = co_await ws_.async_close(cr, kAwait);
  CloseNow();
  co_return ec;
}

void BeastWsConn::CloseNow() {
  error_code ignored;
  Tcp().socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  Tcp().close();
}

std::string BeastWsConn::LocalAddress() const {
  error_code ec;
  auto ep = ws_.next_layer().Tcp().socket().local_endpoint(ec);
  return ec ? std::string() : EndpointText(ep);
}

std::string BeastWsConn::RemoteAddress() const {
  error_code ec;
  auto ep = ws_.next_layer().Tcp().socket().remote_endpoint(ec);
  return ec ? std::string() : EndpointText(ep);
}

asio::awaitable<error_code> WsConn::Write(WsType type, std::string_view data) {
  std::array<asio::const_buffer, 1> one{asio::buffer(data)};
  co_return co_await Write(type, std::span<const asio::const_buffer>(one));
}

}  // namespace hv::net
