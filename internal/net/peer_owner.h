// Whether a loopback TCP peer belongs to this user: another local user could bind a well-known
// loopback port first and collect the secrets our clients send to it.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace hv::net {

// For a connected socket whose peer is a loopback address: true when the peer's socket (found
// in /proc/net/tcp or tcp6 by its address pair) is owned by the effective user. Peers that are
// not on loopback, and peers that cannot be found, answer true: nothing local to check.
bool LoopbackPeerOwnedByUs(const boost::asio::ip::tcp::endpoint& local,
                           const boost::asio::ip::tcp::endpoint& remote);

}  // namespace hv::net
