// The host agent's per-offer endpoint: a fresh UDP socket with its LAN and reflexive candidates.
#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "internal/net/byte_stream.h"
#include "internal/p2p/punch.h"

namespace hv::p2p {

// The two reflexive-address servers: the first by host name, the second by address ("host:port").
struct ReflexiveServers {
  std::string first;
  std::string second;
};

struct P2PEndpoint {
  udp::socket socket;  // the caller owns and closes it
  std::vector<std::string> candidates;
};

asio::awaitable<net::Result<P2PEndpoint>> openP2PEndpoint(
    ReflexiveServers servers, Duration queryTimeout = std::chrono::seconds(3));

}  // namespace hv::p2p
