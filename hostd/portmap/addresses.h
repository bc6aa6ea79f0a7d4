// The host's LAN address, the router addresses guessed from it, and the test that decides whether
// a router's WAN address makes the host reachable from the internet.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace hv::portmap {

// The local address the system picks for a UDP socket "connected" to `probe` (any routable IP
// address, port 80; nothing is sent); empty when there is no route or `probe` is not an address.
std::string lanIP(boost::asio::any_io_executor ex, const std::string& probe);

// For an IPv4 `lan` address: the same address ending in .1, then in .254, leaving out the address
// itself. Anything else gives no guesses.
std::vector<std::string> gatewayGuesses(std::string_view lan);

// False for text that is not an IP address, and for loopback, link-local, private (10/8,
// 172.16/12, 192.168/16, fc00::/7), unspecified and shared (100.64/10) addresses; true otherwise.
bool isPublicIP(std::string_view text);

}  // namespace hv::portmap
