#include "internal/net/asio_stream.h"
#include "internal/co/coro.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace hv::net {

namespace {
using co::kAwait;

std::string endpointText(const asio::local::stream_protocol::endpoint& ep) {
  return ep.path();
}
std::string endpointText(const asio::ip::tcp::endpoint& ep) {
  return EndpointText(ep);
}
}  // namespace

std::string EndpointText(const asio::ip::tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

bool SplitHostPort(std::string_view address, std::string* host, std::string* port) {
  std::string_view h, p;
  if (address.starts_with('[')) {
    auto close = address.find(']');
    if (close == std::string_view::npos || close + 1 >= address.size() ||
        address[close + 1] != ':') {
      return false;
    }
    h = address.substr(1, close - 1);
    p = address.substr(close + 2);
  } else {
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return false;
    h = address.substr(0, colon);
    p = address.substr(colon + 1);
    if (h.find(':') != std::string_view::npos) return false;
  }
  *host = h;
  *port = p;
  return true;
}

template <typename Socket>
AsioStream<Socket>::AsioStream(Socket socket) : socket_(std::move(socket)) {
  if constexpr (std::is_same_v<Socket, asio::ip::tcp::socket>) {
    error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  }
}

template <typename Socket>
asio::awaitable<Result<std::size_t>> AsioStream<Socket>::ReadSome(asio::mutable_buffer buf) {
  auto [ec, n] = co_await socket_.async_read_some(buf, kAwait);
  if (ec) co_return ec;
  co_return n;
}

template <typename Socket>
asio::awaitable<error_code> AsioStream<Socket>::WriteAll(std::span<const asio::const_buffer> bufs) {
  auto [ec, n] = co_await asio::async_write(socket_, bufs, kAwait);
  co_return ec;
}

template <typename Socket>
void AsioStream<Socket>::ShutdownSend() {
  error_code ignored;
  socket_.shutdown(Socket::shutdown_send, ignored);
}

template <typename Socket>
void AsioStream<Socket>::Close() {
  error_code ignored;
  socket_.close(ignored);
}

template <typename Socket>
std::string AsioStream<Socket>::LocalAddress() const {
  error_code ec;
  auto ep = socket_.local_endpoint(ec);
  return ec ? std::string() : endpointText(ep);
}

template <typename Socket>
std::string AsioStream<Socket>::RemoteAddress() const {
  error_code ec;
  auto ep = socket_.remote_endpoint(ec);
  return ec ? std::string() : endpointText(ep);
}

template class AsioStream<asio::ip::tcp::socket>;
template class AsioStream<asio::local::stream_protocol::socket>;

std::pair<std::unique_ptr<ByteStream>, std::unique_ptr<ByteStream>> SocketPair(
    asio::any_io_executor ex) {
  asio::local::stream_protocol::socket a(ex), b(ex);
  asio::local::connect_pair(a, b);
  return {std::make_unique<UnixStream>(std::move(a)), std::make_unique<UnixStream>(std::move(b))};
}

asio::awaitable<Result<std::unique_ptr<TcpStream>>> DialTCP(std::string address) {
  std::string host, port;
  if (!SplitHostPort(address, &host, &port)) {
    co_return make_error_code(asio::error::invalid_argument);
  }
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(ex);
  auto [rec, results] = co_await resolver.async_resolve(host, port, kAwait);
  if (rec) co_return rec;
  asio::ip::tcp::socket socket(ex);
  auto [cec, ep] = co_await asio::async_connect(socket, results, kAwait);
  if (cec) co_return cec;
  co_return std::make_unique<TcpStream>(std::move(socket));
}

}  // namespace hv::net
