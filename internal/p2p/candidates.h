// Candidates: the "ip:port" texts under which a peer may reach a UDP socket (IPv6 in brackets),
// and the address tests the punch and the publicness rule rely on.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

namespace hv::p2p {

namespace asio = boost::asio;
using asio::ip::udp;

// Lower-case parts of interface names whose addresses are never offered.
inline constexpr std::array<std::string_view, 12> kVirtualIfaceMarkers = {
    "vmware",   "virtualbox", "vethernet", "hyper-v",   "vmnet",    "docker",
    "loopback", "tailscale",  "wintun",    "wireguard", "zerotier", "tun"};

// Beginnings of the Linux kernel's names for interfaces of the same kinds: WireGuard, container
// veths and bridges, libvirt and VirtualBox host networks, ZeroTier, tap devices ("docker" and
// "tun" names already hold a marker).
inline constexpr std::array<std::string_view, 7> kLinuxVirtualIfacePrefixes = {
    "wg", "veth", "br-", "virbr", "vboxnet", "zt", "tap"};

struct Interface {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::vector<asio::ip::address> addresses;  // in the order the system lists them
};

// This machine's interfaces with their addresses; empty when they cannot be listed.
std::vector<Interface> ListInterfaces();

// The LAN candidates of a socket bound to `port`.
std::vector<std::string> LocalCandidates(int port);
std::vector<std::string> LocalCandidatesFrom(int port, const std::vector<Interface>& ifaces);

// True when `text` is a literal address and port as a candidate is written: "a.b.c.d:port" or
// "[v6]:port", the port decimal in 1..65535, nothing around it.
bool IsCandidateText(std::string_view text);

// Resolves each "host:port" as a UDP address (IPv4 preferred), skipping those that do not
// resolve; the order is kept.
asio::awaitable<std::vector<udp::endpoint>> ResolveUDPAddrs(std::vector<std::string> candidates);

// Loopback, link-local unicast or multicast, or private (RFC 1918, fc00::/7).
bool isPrivateAddr(const std::optional<udp::endpoint>& addr);

// True when `ip` parses and is an address of one of this machine's interfaces.
bool ipOnLocalInterface(std::string_view ip);
bool ipOnInterfaces(std::string_view ip, const std::vector<Interface>& ifaces);

}  // namespace hv::p2p
