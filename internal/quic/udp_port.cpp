#include "internal/quic/port.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "internal/net/udp.h"
#include "internal/sys/errors.h"

namespace hv::quic {

namespace {

constexpr int kSocketBuffer = 4 << 20;

}  // namespace

UdpPort::UdpPort(udp::socket socket) : socket_(std::move(socket)) {
  error_code ec;
  socket_.non_blocking(true, ec);
  local_ = socket_.local_endpoint(ec);
  int on = 1;
  setsockopt(socket_.native_handle(), IPPROTO_UDP, UDP_GRO, &on, sizeof on);
  // Room for a burst of a connection window's datagrams; the system caps it at its maximum.
  int bytes = kSocketBuffer;
  setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  setsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

asio::awaitable<error_code> UdpPort::WaitReadable() {
  auto [ec] =
      co_await socket_.async_wait(udp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

Result<std::size_t> UdpPort::TryReceiveFrom(asio::mutable_buffer buf, udp::endpoint& sender,
                                            std::size_t* segment) {
  iovec iov{buf.data(), buf.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr msg{};
  msg.msg_name = sender.data();
  msg.msg_namelen = static_cast<socklen_t>(sender.capacity());
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  auto n = recvmsg(socket_.native_handle(), &msg, MSG_DONTWAIT);
  if (n < 0) return sys::LastError();
  sender.resize(msg.msg_namelen);
  *segment = 0;
  for (auto* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_UDP && c->cmsg_type == UDP_GRO) {
      int size = 0;
      std::memcpy(&size, CMSG_DATA(c), sizeof size);
      if (size > 0 && static_cast<std::size_t>(size) < static_cast<std::size_t>(n)) *segment = size;
    }
  }
  return static_cast<std::size_t>(n);
}

error_code UdpPort::TrySendTo(asio::const_buffer datagrams, const udp::endpoint& to,
                              std::size_t segment) {
  auto dest = net::ForLocal(local_, to);
  if (segment == 0 || datagrams.size() <= segment) {
    error_code ec;
    socket_.send_to(datagrams, dest, 0, ec);
    return ec;
  }
  if (!gso_) return sendEach(datagrams, dest, segment);
  iovec iov{const_cast<void*>(datagrams.data()), datagrams.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
  msghdr msg{};
  msg.msg_name = dest.data();
  msg.msg_namelen = static_cast<socklen_t>(dest.size());
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  auto* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = IPPROTO_UDP;
  c->cmsg_type = UDP_SEGMENT;
  c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
  const auto seg = static_cast<std::uint16_t>(segment);
  std::memcpy(CMSG_DATA(c), &seg, sizeof seg);
  if (sendmsg(socket_.native_handle(), &msg, MSG_DONTWAIT) >= 0) return {};
  auto ec = sys::LastError();
  if (errno == EIO || errno == EINVAL || errno == EOPNOTSUPP) {
    gso_ = false;  // no offload on this path: one datagram at a time from now on
    return sendEach(datagrams, dest, segment);
  }
  return ec;
}

error_code UdpPort::sendEach(asio::const_buffer datagrams, const udp::endpoint& to,
                             std::size_t segment) {
  auto p = static_cast<const char*>(datagrams.data());
  for (std::size_t off = 0; off < datagrams.size(); off += segment) {
    error_code ec;
    socket_.send_to(asio::buffer(p + off, std::min(segment, datagrams.size() - off)), to, 0, ec);
    // Only a refusal of the first one is reported; later ones are lost like on the wire.
    if (ec && off == 0) return ec;
  }
  return {};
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
