// The keepalive of a long-lived outgoing WebSocket: a socket whose peer stops answering pings is
// closed, so that its reader notices and the owner can reconnect.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "internal/net/ws_conn.h"

namespace hv::net {

struct KeepaliveTimings {
  std::chrono::steady_clock::duration interval = std::chrono::seconds(30);
  std::chrono::steady_clock::duration pongTimeout = std::chrono::seconds(10);
};

// Pings `conn` every interval (the first one interval after the start). From the moment a ping is
// due, its turn in the socket's write queue, its writing and its pong have pongTimeout together,
// so writes stuck on a peer that stopped reading count against it. A ping that cannot be sent or
// goes unanswered within it closes the socket at once (no close message) and ends the keepalive;
// cancelling the coroutine ends it too. Run it beside the
// socket's reader (for example `co_await (readLoop() || wsKeepalive(conn))`): it takes the
// socket's pong observer while it runs.
boost::asio::awaitable<void> wsKeepalive(WsConn& conn, KeepaliveTimings timings = {});

}  // namespace hv::net
