// A QUIC transport on ngtcp2 and GnuTLS over a caller's datagram port, on the caller's executor.
//
//   Endpoint ep(port, config);               // one per port; dials and/or accepts
//   ep.Listen(creds);  auto c = co_await ep.Accept();
//   auto c = co_await ep.Dial(peer);
//   auto s = co_await (*c)->OpenStream();    // or AcceptStream(); each stream is a ByteStream
//
// Every call is made on the port's executor. Waiting calls honour Asio per-operation
// cancellation (for example `co_await (ep.Accept() || timer.async_wait(...))`).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "internal/net/byte_stream.h"
#include "internal/quic/errors.h"
#include "internal/quic/port.h"
#include "internal/quic/tls.h"

namespace hv::quic {

using Duration = std::chrono::steady_clock::duration;

// Both sides of a link must agree on alpn; the other values only shape this side.
struct Config {
  std::string alpn;
  Duration keepAlive = std::chrono::seconds(5);  // zero: no keep-alive
  Duration idleTimeout = std::chrono::seconds(15);
  Duration handshakeTimeout = std::chrono::seconds(10);
  std::uint64_t maxStreams = 100;  // concurrent bidirectional streams the peer may open
  std::uint64_t streamWindow = 512 * 1024;
  std::uint64_t maxStreamWindow = 16 * 1024 * 1024;
  std::uint64_t connWindow = 4 * 1024 * 1024;
  std::uint64_t maxConnWindow = 64 * 1024 * 1024;
  std::size_t maxPacketSize = 1452;           // largest datagram sent
  std::size_t maxReceivePacket = 1500;        // largest datagram the peer may send us
  std::size_t streamSendBuffer = 256 * 1024;  // unsent bytes a writer may queue per stream
  // Connections a listener keeps state for at once (handshaking to draining), in all and from one
  // IP address; zero: no bound. A peer's Initial beyond them is dropped.
  std::size_t maxConnections = 0;
  std::size_t maxConnectionsPerSource = 0;
};

namespace detail {
class EndpointCore;
class ConnCore;
struct StreamState;
}  // namespace detail

class Connection;

// One bidirectional stream. Close sends FIN after the queued data and stops reading.
class Stream final : public net::ByteStream {
 public:
  Stream(std::shared_ptr<Connection> conn, std::shared_ptr<detail::StreamState> state);
  ~Stream() override;

  asio::any_io_executor Executor() override;
  asio::awaitable<Result<std::size_t>> ReadSome(asio::mutable_buffer buf) override;
  asio::awaitable<error_code> WriteAll(std::span<const asio::const_buffer> bufs) override;
  using ByteStream::WriteAll;
  void ShutdownSend() override;
  void Close() override;
  // Abandons both directions: RESET_STREAM and STOP_SENDING with `code`; unsent data is dropped.
  void Reset(std::uint64_t code);
  std::string LocalAddress() const override;
  std::string RemoteAddress() const override;

  std::int64_t Id() const;
  Connection& Conn() { return *conn_; }

 private:
  std::shared_ptr<Connection> conn_;
  std::shared_ptr<detail::StreamState> state_;
};

// A QUIC connection. Dropping the last reference (including its streams') closes it with code 0.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(std::shared_ptr<detail::ConnCore> core);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Waits while the peer's stream limit is reached.
  asio::awaitable<Result<std::unique_ptr<Stream>>> OpenStream();
  asio::awaitable<Result<std::unique_ptr<Stream>>> AcceptStream();
  // Sends CONNECTION_CLOSE with an application error code; every stream ends.
  void CloseWithError(std::uint64_t code, std::string_view reason);
  // Waits until the connection has ended and returns why.
  asio::awaitable<error_code> Done();
  // Why it ended (empty while open) and a text with the codes and reason involved.
  error_code Error() const;
  std::string ErrorText() const;

  asio::any_io_executor Executor() const;
  udp::endpoint RemoteEndpoint() const;
  std::string RemoteAddress() const;
  std::string LocalAddress() const;

 private:
  std::shared_ptr<detail::EndpointCore> endpoint_;
  std::shared_ptr<detail::ConnCore> core_;
};

class Endpoint {
 public:
  // The endpoint reads the port until Close, until the port fails, or, once this handle is gone,
  // until its last connection has ended.
  Endpoint(std::shared_ptr<DatagramPort> port, Config config);
  ~Endpoint();
  Endpoint(Endpoint&&) noexcept;
  Endpoint& operator=(Endpoint&&) noexcept;

  // Accepts connections from now on, presenting `creds`.
  void Listen(std::shared_ptr<ServerCredentials> creds);
  // The next connection whose handshake has completed.
  asio::awaitable<Result<std::shared_ptr<Connection>>> Accept();
  // Connects to `peer`; completes when the handshake has.
  asio::awaitable<Result<std::shared_ptr<Connection>>> Dial(udp::endpoint peer);
  // Closes every connection (code 0) and stops reading the port.
  void Close();

  udp::endpoint LocalEndpoint() const;
  // Connections the endpoint still keeps state for: open, handshaking, closing or draining. An
  // ended connection is forgotten, whether or not its handle is still held.
  std::size_t ConnectionCount() const;

 private:
  std::shared_ptr<detail::EndpointCore> core_;
};

}  // namespace hv::quic
