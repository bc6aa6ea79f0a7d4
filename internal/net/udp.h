// Small helpers for UDP sockets shared by the reflexive query, the punch and the QUIC transport.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "internal/net/byte_stream.h"

namespace hv::net {

using udp = asio::ip::udp;

// IPv4 addresses held in IPv4-mapped IPv6 form become plain IPv4; others are unchanged.
asio::ip::address Unmap(const asio::ip::address& addr);
udp::endpoint Unmap(const udp::endpoint& ep);

// "ip:port", IPv6 in brackets, v4-mapped addresses shown as IPv4.
std::string EndpointText(const udp::endpoint& ep);

// The destination in the form the socket can send to: an IPv4 address becomes v4-mapped on an
// IPv6 socket. Addresses of the other family that cannot be expressed are returned unchanged (the
// send then fails).
udp::endpoint ForSocket(const udp::socket& socket, const udp::endpoint& ep);
// The same for a socket bound to `local`.
udp::endpoint ForLocal(const udp::endpoint& local, const udp::endpoint& ep);

// A UDP socket on all local addresses and `port` (0: the system chooses): IPv6 with IPv4 mapped
// in, or IPv4 alone when IPv6 is unavailable.
Result<udp::socket> OpenUDP(asio::any_io_executor ex, unsigned short port);

// Receives one datagram into `buf` within `timeout`. The sender is stored unmapped. A time-out is
// asio::error::timed_out; the pending receive is cancelled before this returns.
asio::awaitable<Result<std::size_t>> ReceiveWithin(udp::socket& socket, asio::mutable_buffer buf,
                                                   udp::endpoint& sender,
                                                   std::chrono::steady_clock::duration timeout);

}  // namespace hv::net
