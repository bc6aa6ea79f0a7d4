// NAT Port Mapping Protocol (RFC 6886) for one UDP port, through libnatpmp.
//
// libnatpmp opens the socket connected to the gateway's port 5351 and sends the requests; the
// answers are read and checked here, because the library's reader takes a short datagram for a
// whole answer and fills the rest from uninitialised memory. Requests are repeated after 250 ms,
// then at doubling intervals, until the call's time limit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "hostd/portmap/mapping.h"

namespace hv::portmap {

struct NATPMPAnswer {
  std::uint8_t op = 0;  // 128 + the request's opcode: 128 public address, 129 UDP mapping
  std::uint16_t result = 0;
  std::uint32_t epoch = 0;
  asio::ip::address_v4 publicAddress;  // public address answers
  std::uint16_t privatePort = 0;       // mapping answers
  std::uint16_t mappedPort = 0;
  std::uint32_t lifetime = 0;
};

// A well-formed answer of version 0 to a public address (12 bytes) or mapping (16 bytes) request;
// longer datagrams are read up to that size. Any result code is returned as it is.
std::optional<NATPMPAnswer> parseNATPMPAnswer(std::span<const std::uint8_t> datagram);

// A UDP mapping of `port` to the same external port through `gateway` (IPv4), then the external
// address; each call gives up after `limit`. A mapping counts only when the router granted that
// port.
asio::awaitable<std::optional<PortMap>> tryNATPMP(std::string gateway, std::uint16_t port,
                                                  Duration limit);

}  // namespace hv::portmap
