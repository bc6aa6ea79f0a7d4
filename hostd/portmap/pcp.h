// Port Control Protocol (RFC 6887) MAP requests for one UDP port, sent to the gateway's port 5351.
//
// Request (60 bytes): version 2, opcode 1, lifetime, the client's address in IPv6 form, a 12-byte
// nonce that a mapping keeps for its renewals and its deletion, protocol 17, the internal port,
// the same port as the suggested external port, and no suggested external address.
// An answer counts when it is at least 60 bytes of version 2, opcode 0x81 and result 0; for a
// mapping (lifetime above 0) the granted external port must also be the port asked for.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "hostd/portmap/mapping.h"

namespace hv::portmap {

using PCPNonce = std::array<std::uint8_t, 12>;
inline constexpr std::size_t kPCPSize = 60;

std::array<std::uint8_t, kPCPSize> pcpRequest(const asio::ip::address& lan, std::uint16_t port,
                                              std::uint32_t lifetime, const PCPNonce& nonce);

// The assigned external address as text (IPv4-mapped addresses as IPv4), or nullopt when the
// answer does not count (see above).
std::optional<std::string> parsePCPAnswer(std::span<const std::uint8_t> answer, std::uint16_t port,
                                          std::uint32_t lifetime);

// One request to `gateway` and its answer within `limit`: the external address, or nullopt.
asio::awaitable<std::optional<std::string>> pcpMap(asio::ip::address gateway, asio::ip::address lan,
                                                   std::uint16_t port, std::uint32_t lifetime,
                                                   PCPNonce nonce, Duration limit);

// A mapping of `port` through `gateway` with a fresh nonce; renew and remove reuse it.
asio::awaitable<std::optional<PortMap>> tryPCP(std::string gateway, std::string lan,
                                               std::uint16_t port, Duration limit);

}  // namespace hv::portmap
