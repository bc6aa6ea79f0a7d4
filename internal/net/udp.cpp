#include "internal/net/udp.h"
#include "internal/co/coro.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "internal/net/asio_stream.h"

namespace hv::net {

asio::ip::address Unmap(const asio::ip::address& addr) {
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  return addr;
}

udp::endpoint Unmap(const udp::endpoint& ep) {
  return {Unmap(ep.address()), ep.port()};
}

std::string EndpointText(const udp::endpoint& ep) {
  return EndpointText(asio::ip::tcp::endpoint(ep.address(), ep.port()));
}

udp::endpoint ForSocket(const udp::socket& socket, const udp::endpoint& ep) {
  error_code ec;
  auto local = socket.local_endpoint(ec);
  if (ec) return ep;
  return ForLocal(local, ep);
}

udp::endpoint ForLocal(const udp::endpoint& local, const udp::endpoint& ep) {
  auto addr = Unmap(ep.address());
  if (local.address().is_v6() && addr.is_v4()) {
    return {asio::ip::make_address_v6(asio::ip::v4_mapped, addr.to_v4()), ep.port()};
  }
  return {addr, ep.port()};
}

Result<udp::socket> OpenUDP(asio::any_io_executor ex, unsigned short port) {
  udp::socket s(ex);
  error_code ec;
  s.open(udp::v6(), ec);
  if (!ec) {
    s.set_option(asio::ip::v6_only(false), ec);
    if (!ec) s.bind({asio::ip::address_v6::any(), port}, ec);
    if (!ec) return s;
    error_code ignored;
    s.close(ignored);
  }
  s.open(udp::v4(), ec);
  if (ec) return ec;
  s.bind({asio::ip::address_v4::any(), port}, ec);
  if (ec) return ec;
  return s;
}

asio::awaitable<Result<std::size_t>> ReceiveWithin(udp::socket& socket, asio::mutable_buffer buf,
                                                   udp::endpoint& sender,
                                                   std::chrono::steady_clock::duration timeout) {
  using namespace asio::experimental::awaitable_operators;
  using co::kAwait;
  asio::steady_timer timer(socket.get_executor(), timeout);
  udp::endpoint from;
  auto r = co_await (socket.async_receive_from(buf, from, kAwait) || timer.async_wait(kAwait));
  if (r.index() == 1) co_return make_error_code(asio::error::timed_out);
  auto [ec, n] = std::get<0>(r);
  if (ec) co_return ec;
  sender = Unmap(from);
  co_return n;
}

}  // namespace hv::net
