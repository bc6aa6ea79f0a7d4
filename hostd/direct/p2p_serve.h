// The per-offer endpoint: an offer that the direct server cannot serve (no direct port) gets a
// fresh UDP socket of its own, which serves exactly one client stream.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "hostd/direct/direct_server.h"
#include "internal/p2p/endpoint.h"

namespace hv::hostd {

struct P2PServeConfig {
  using Duration = std::chrono::steady_clock::duration;
  StreamBridge bridge;  // given the label "p2p/<peer>" and an empty peer address
  p2p::ReflexiveServers reflexive;
  Duration setup = std::chrono::seconds(30);  // punch, QUIC handshake and first stream
  Duration punch = std::chrono::seconds(12);
};

// Opens the socket and returns its candidates at once (empty when it cannot be opened). A task of
// its own then punches toward `clientCandidates`, accepts the first QUIC connection and its first
// stream within the set-up time, and bridges that one stream; the socket is closed when the client
// ends the connection after it (or the set-up time passes again).
boost::asio::awaitable<std::vector<std::string>> startP2PServe(
    std::vector<std::string> clientCandidates, P2PServeConfig config);

}  // namespace hv::hostd
