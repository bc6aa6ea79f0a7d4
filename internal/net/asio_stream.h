// ByteStream over Asio stream sockets: TCP connections and Unix-domain socket pairs.
#pragma once

#include <memory>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "internal/net/byte_stream.h"

namespace hv::net {

template <typename Socket>
class AsioStream final : public ByteStream {
 public:
  explicit AsioStream(Socket socket);

  asio::any_io_executor Executor() override { return socket_.get_executor(); }
  asio::awaitable<Result<std::size_t>> ReadSome(asio::mutable_buffer buf) override;
  asio::awaitable<error_code> WriteAll(std::span<const asio::const_buffer> bufs) override;
  using ByteStream::WriteAll;
  void ShutdownSend() override;
  void Close() override;
  std::string LocalAddress() const override;
  std::string RemoteAddress() const override;

  Socket& Native() { return socket_; }

 private:
  Socket socket_;
};

// TCP connections carry small frames both ways: TCP_NODELAY is set on construction.
using TcpStream = AsioStream<asio::ip::tcp::socket>;
using UnixStream = AsioStream<asio::local::stream_protocol::socket>;

extern template class AsioStream<asio::ip::tcp::socket>;
extern template class AsioStream<asio::local::stream_protocol::socket>;

// Two connected in-process streams (a Unix socket pair).
std::pair<std::unique_ptr<ByteStream>, std::unique_ptr<ByteStream>> SocketPair(
    asio::any_io_executor ex);

// Connects to "host:port" (numeric addresses or names; IPv6 in brackets).
asio::awaitable<Result<std::unique_ptr<TcpStream>>> DialTCP(std::string address);

// "ip:port" text of an endpoint, IPv6 in brackets and v4-mapped addresses shown as IPv4.
std::string EndpointText(const asio::ip::tcp::endpoint& ep);

// Splits "host:port" (IPv6 in brackets) into host and port; false when malformed.
bool SplitHostPort(std::string_view address, std::string* host, std::string* port);

}  // namespace hv::net
