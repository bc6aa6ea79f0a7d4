// A WebSocket used as a byte stream (wsByteStream): the bytes travel in binary messages; text
// messages and empty binary messages carry none and are skipped.
#pragma once

#include <memory>
#include <string>

#include "internal/net/byte_stream.h"
#include "internal/net/ws_conn.h"

namespace hv::net {

class WsByteStream final : public ByteStream {
 public:
  explicit WsByteStream(std::shared_ptr<WsConn> conn) : conn_(std::move(conn)) {}

  asio::any_io_executor Executor() override { return conn_->Executor(); }
  // Bytes of the current binary message, reading the next one when none are left. The peer's
  // close ends the stream (eof). A cancelled read closes the socket (as every WsConn read does).
  asio::awaitable<Result<std::size_t>> ReadSome(asio::mutable_buffer buf) override;
  // One binary message per call.
  asio::awaitable<error_code> WriteAll(std::span<const asio::const_buffer> bufs) override;
  using ByteStream::WriteAll;
  // A WebSocket cannot end one direction alone: nothing happens.
  void ShutdownSend() override {}
  // Starts the close handshake (1000, no reason) in a task of its own, which holds the socket
  // until the handshake is over; a pending read ends with it.
  void Close() override;
  std::string LocalAddress() const override { return conn_->LocalAddress(); }
  std::string RemoteAddress() const override { return conn_->RemoteAddress(); }

  // True once Close was called: the socket is being closed properly.
  bool Closing() const { return closing_; }

 private:
  std::shared_ptr<WsConn> conn_;
  std::string buf_;         // the current message
  std::size_t offset_ = 0;  // its bytes already returned
  bool closing_ = false;
};

}  // namespace hv::net
