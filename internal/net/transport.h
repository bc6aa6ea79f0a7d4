// A TCP connection, plain or under TLS, as one concrete stream type. Beast's HTTP and WebSocket
// operations are templates over the stream and the completion handler; written against this type
// they are compiled once for both kinds of connection, and the TLS layer's operations once, for
// one type-erased handler, instead of once per stream type and per operation that uses them.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "internal/net/byte_stream.h"

typedef struct ssl_st SSL;

namespace hv::net {

using TlsStream = asio::ssl::stream<boost::beast::tcp_stream>;

class Transport {
 public:
  using executor_type = asio::any_io_executor;
  using IoHandler = asio::any_completion_handler<void(error_code, std::size_t)>;
  using DoneHandler = asio::any_completion_handler<void(error_code)>;

  // At most this many buffers of a sequence go into one read or write; the rest waits for the
  // next call, as a short read or write.
  static constexpr std::size_t kMaxBuffers = 16;
  template <typename Buffer>
  struct Buffers {
    std::array<Buffer, kMaxBuffers> items;
    std::size_t count = 0;
    const Buffer* begin() const { return items.data(); }
    const Buffer* end() const { return items.data() + count; }
  };

  // Plain TCP.
  explicit Transport(boost::beast::tcp_stream tcp);
  explicit Transport(asio::ip::tcp::socket socket);
  // TLS over `tls`, before or after its handshake.
  explicit Transport(TlsStream tls);
  // A TLS client for `host`: SNI and the certificate's name, or its address for a numeric host;
  // the peer is verified against `ctx`. Handshake(client) is still to come.
  static Transport TlsClient(boost::beast::tcp_stream tcp, asio::ssl::context& ctx,
                             const std::string& host);

  Transport(Transport&&) noexcept;
  Transport& operator=(Transport&&) noexcept;
  ~Transport();

  executor_type get_executor();
  // The TCP layer: time limits (expires_*), addresses, closing.
  boost::beast::tcp_stream& Tcp();
  const boost::beast::tcp_stream& Tcp() const;
  // The OpenSSL connection; null for plain TCP.
  SSL* NativeTls();
  // The TLS handshake; nothing to do for plain TCP.
  asio::awaitable<error_code> Handshake(asio::ssl::stream_base::handshake_type side);

  template <typename MutableBuffers, typename Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](IoHandler handler, const MutableBuffers& b) {
          readSome(flatten<asio::mutable_buffer>(b), std::move(handler));
        },
        token, buffers);
  }

  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](IoHandler handler, const ConstBuffers& b) {
          writeSome(flatten<asio::const_buffer>(b), std::move(handler));
        },
        token, buffers);
  }

  // Beast's WebSocket close ends the connection through these (found by argument lookup): the
  // TLS close_notify where there is TLS, then the TCP shutdown.
  friend void teardown(boost::beast::role_type role, Transport& t, error_code& ec) {
    t.teardownNow(role, ec);
  }
  template <typename Handler>
  friend void async_teardown(boost::beast::role_type role, Transport& t, Handler&& handler) {
    t.teardown(role, DoneHandler(std::forward<Handler>(handler)));
  }
  friend void beast_close_socket(Transport& t) { t.Tcp().close(); }

 private:
  struct Impl;
  struct PlainImpl;
  struct TlsImpl;
  explicit Transport(std::unique_ptr<Impl> impl);

  template <typename Buffer, typename Sequence>
  static Buffers<Buffer> flatten(const Sequence& seq) {
    Buffers<Buffer> out;
    for (auto it = asio::buffer_sequence_begin(seq);
         it != asio::buffer_sequence_end(seq) && out.count < kMaxBuffers; ++it) {
      out.items[out.count++] = Buffer(*it);
    }
    return out;
  }

  void readSome(Buffers<asio::mutable_buffer> buffers, IoHandler handler);
  void writeSome(Buffers<asio::const_buffer> buffers, IoHandler handler);
  void teardown(boost::beast::role_type role, DoneHandler handler);
  void teardownNow(boost::beast::role_type role, error_code& ec);

  std::unique_ptr<Impl> impl_;
};

}  // namespace hv::net
