// The WsConn of this library: Beast's WebSocket stream over a Transport. Private to internal/net;
// the connection's operations, dialling and accepting are compiled in separate files
// (ws_conn.cpp, ws_dial.cpp, ws_accept.cpp), each holding its share of Beast's templates.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <boost/beast/websocket/stream.hpp>

#include "internal/co/sync.h"
#include "internal/net/transport.h"
#include "internal/net/ws_conn.h"

namespace hv::net {

// Beast's timeout setting for a handshake bounded by `limit` (zero: none); no idle pings.
boost::beast::websocket::stream_base::timeout WsTimeout(std::chrono::steady_clock::duration limit);

class BeastWsConn final : public WsConn {
 public:
  BeastWsConn(Transport s, const WsOptions& opts);

  boost::beast::websocket::stream<Transport>& Ws() { return ws_; }
  boost::beast::tcp_stream& Tcp() { return ws_.next_layer().Tcp(); }
  // After the opening handshake: the time limit now bounds the close handshake.
  void Opened();

  asio::any_io_executor Executor() override { return ws_.get_executor(); }
  asio::awaitable<Result<WsMessage>> Read() override;
  asio::awaitable<error_code> Write(WsType type, std::span<const asio::const_buffer> bufs) override;
  using WsConn::Write;
  asio::awaitable<error_code> Ping(std::string_view payload) override;
  asio::awaitable<error_code> Close(std::uint16_t code, std::string_view reason) override;
  void CloseNow() override;
  void SetReadLimit(std::size_t bytes) override { ws_.read_message_max(bytes); }
  void OnPong(std::function<void(std::string_view)> observer) override {
    onPong_ = std::move(observer);
  }
  std::uint16_t CloseCode() const override { return closeCode_; }
  std::string CloseReason() const override { return closeReason_; }
  std::string LocalAddress() const override;
  std::string RemoteAddress() const override;

 private:
  boost::beast::websocket::stream<Transport> ws_;
  co::AsyncMutex turn_;  // one sender at a time, in order
  std::chrono::steady_clock::duration closeTimeout_;
  std::function<void(std::string_view)> onPong_;
  std::uint16_t closeCode_ = 0;
  std::string closeReason_;
};

}  // namespace hv::net
