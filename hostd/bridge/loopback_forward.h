// Forwards of a client stream to a TCP service on this host's loopback interface.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "internal/net/asio_stream.h"
#include "internal/net/buffered_stream.h"

namespace hv::hostd {

// "host:port" (IPv6 in brackets) with a port, whose host is "localhost" in any letter case or a
// loopback address (127.0.0.0/8, ::1). Host names are never resolved.
bool loopbackTarget(std::string_view target);

// Connects to a loopback target within `limit`: "localhost" is 127.0.0.1, then ::1 (never a
// name lookup, so no hosts file can send it elsewhere); the port must be a number.
boost::asio::awaitable<net::Result<std::unique_ptr<net::TcpStream>>> dialLoopback(
    std::string target, std::chrono::steady_clock::duration limit);

// Copies the client and the target into each other until the target's side ends, then closes
// `out` (after its bytes) and waits for the client's read to end with it. The client's end of
// sending shuts down the target's sending side, so that the rest of the reply still flows; a
// failing client closes the target. `in` reads the client, `out` writes to it.
boost::asio::awaitable<void> runForward(net::BufferedStream& in, net::ByteStream& out,
                                        net::TcpStream& target);

}  // namespace hv::hostd
