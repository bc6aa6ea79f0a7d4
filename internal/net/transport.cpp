#include "internal/net/transport.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace hv::net {

namespace beast = boost::beast;
namespace ssl = asio::ssl;

// Handlers reach the streams bound to the connection's executor: Beast's operations post their
// completions there, which the type-erased handler's own executor does not allow.
template <typename Stream, typename Handler>
auto onStream(Stream& s, Handler h) {
  return asio::bind_executor(s.get_executor(), std::move(h));
}

struct Transport::Impl {
  virtual ~Impl() = default;
  virtual beast::tcp_stream& tcp() = 0;
  virtual SSL* native() = 0;
  virtual void readSome(Buffers<asio::mutable_buffer> b, IoHandler h) = 0;
  virtual void writeSome(Buffers<asio::const_buffer> b, IoHandler h) = 0;
  virtual void handshake(ssl::stream_base::handshake_type side, DoneHandler h) = 0;
  virtual void teardown(beast::role_type role, DoneHandler h) = 0;
  virtual void teardownNow(beast::role_type role, error_code& ec) = 0;
};

struct Transport::PlainImpl final : Impl {
  explicit PlainImpl(beast::tcp_stream s) : stream(std::move(s)) {}
  beast::tcp_stream& tcp() override { return stream; }
  SSL* native() override { return nullptr; }
  void readSome(Buffers<asio::mutable_buffer> b, IoHandler h) override {
    stream.async_read_some(b, onStream(stream, std::move(h)));
  }
  void writeSome(Buffers<asio::const_buffer> b, IoHandler h) override {
    stream.async_write_some(b, onStream(stream, std::move(h)));
  }
  void handshake(ssl::stream_base::handshake_type, DoneHandler h) override {
    asio::post(stream.get_executor(), [h = std::move(h)]() mutable { std::move(h)(error_code()); });
  }
  void teardown(beast::role_type role, DoneHandler h) override {
    beast::websocket::async_teardown(role, stream.socket(), onStream(stream, std::move(h)));
  }
  void teardownNow(beast::role_type role, error_code& ec) override {
    beast::websocket::teardown(role, stream.socket(), ec);
  }
  beast::tcp_stream stream;
};

struct Transport::TlsImpl final : Impl {
  explicit TlsImpl(TlsStream s) : stream(std::move(s)) {}
  beast::tcp_stream& tcp() override { return stream.next_layer(); }
  SSL* native() override { return stream.native_handle(); }
  void readSome(Buffers<asio::mutable_buffer> b, IoHandler h) override {
    stream.async_read_some(b, onStream(stream, std::move(h)));
  }
  void writeSome(Buffers<asio::const_buffer> b, IoHandler h) override {
    stream.async_write_some(b, onStream(stream, std::move(h)));
  }
  void handshake(ssl::stream_base::handshake_type side, DoneHandler h) override {
    stream.async_handshake(side, onStream(stream, std::move(h)));
  }
  void teardown(beast::role_type role, DoneHandler h) override {
    beast::async_teardown(role, stream, onStream(stream, std::move(h)));
  }
  void teardownNow(beast::role_type role, error_code& ec) override {
    beast::teardown(role, stream, ec);
  }
  TlsStream stream;
};

Transport::Transport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Transport::Transport(beast::tcp_stream tcp) : impl_(std::make_unique<PlainImpl>(std::move(tcp))) {}
Transport::Transport(asio::ip::tcp::socket socket)
    : Transport(beast::tcp_stream(std::move(socket))) {}
Transport::Transport(TlsStream tls) : impl_(std::make_unique<TlsImpl>(std::move(tls))) {}
Transport::Transport(Transport&&) noexcept = default;
Transport& Transport::operator=(Transport&&) noexcept = default;
Transport::~Transport() = default;

Transport Transport::TlsClient(beast::tcp_stream tcp, ssl::context& ctx, const std::string& host) {
  auto impl = std::make_unique<TlsImpl>(TlsStream(std::move(tcp), ctx));
  SSL* native = impl->stream.native_handle();
  error_code notAddress;
  asio::ip::make_address(host, notAddress);
  if (notAddress) {
    SSL_set_tlsext_host_name(native, host.c_str());
    SSL_set1_host(native, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), host.c_str());
  }
  impl->stream.set_verify_mode(ssl::verify_peer);
  return Transport(std::move(impl));
}

Transport::executor_type Transport::get_executor() {
  return impl_->tcp().get_executor();
}
beast::tcp_stream& Transport::Tcp() {
  return impl_->tcp();
}
const beast::tcp_stream& Transport::Tcp() const {
  return impl_->tcp();
}
SSL* Transport::NativeTls() {
  return impl_->native();
}

asio::awaitable<error_code> Transport::Handshake(ssl::stream_base::handshake_type side) {
  auto token = asio::as_tuple(asio::use_awaitable);
  auto [ec] = co_await asio::async_initiate<decltype(token), void(error_code)>(
      [this, side](DoneHandler h) { impl_->handshake(side, std::move(h)); }, token);
  co_return ec;
}

void Transport::readSome(Buffers<asio::mutable_buffer> buffers, IoHandler handler) {
  impl_->readSome(buffers, std::move(handler));
}
void Transport::writeSome(Buffers<asio::const_buffer> buffers, IoHandler handler) {
  impl_->writeSome(buffers, std::move(handler));
}
void Transport::teardown(beast::role_type role, DoneHandler handler) {
  impl_->teardown(role, std::move(handler));
}
void Transport::teardownNow(beast::role_type role, error_code& ec) {
  impl_->teardownNow(role, ec);
}

}  // namespace hv::net
