#include "internal/quic/port.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "internal/net/udp.h"

namespace hv::quic {

UdpPort::UdpPort(udp::socket socket) : socket_(std::move(socket)) {
  error_code ec;
  socket_.non_blocking(true, ec);
  local_ = socket_.local_endpoint(ec);
}

asio::awaitable<error_code> UdpPort::WaitReadable() {
  auto [ec] =
      co_await socket_.async_wait(udp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

Result<std::size_t> UdpPort::TryReceiveFrom(asio::mutable_buffer buf, udp::endpoint& sender) {
  error_code ec;
  auto n = socket_.receive_from(buf, sender, 0, ec);
  if (ec) return ec;
  return n;
}

error_code UdpPort::TrySendTo(asio::const_buffer datagram, const udp::endpoint& to) {
  error_code ec;
  socket_.send_to(datagram, net::ForLocal(local_, to), 0, ec);
  return ec;
}

asio::awaitable<error_code> UdpPort::WaitWritable() {
  auto [ec] =
      co_await socket_.async_wait(udp::socket::wait_write, asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

void UdpPort::Close() {
  error_code ignored;
  socket_.close(ignored);
}

}  // namespace hv::quic
