// The relay agent: keeps this host reachable through the relay service, the path every client
// can use when no direct one exists.
//
// A relay pairing, from the announcement to the close:
//  1. The agent holds one control socket, "/agent?host=..&secret=..", kept alive by pings; it is
//     redialled after 1, 2, 4, 8, 16 s, then every 16 s (the delay never resets), with one usage
//     event per outage.
//  2. Each "open" text message on it starts a pairing of its own, which outlives the control
//     socket: the agent dials the data socket "/data?pair=..", which the relay joins to the
//     client's socket; the client's query string came with the announcement.
//  3. By that query: "e2e=1" goes to the client stream bridge over the socket as a byte stream
//     (binary messages); plaintext clients are refused while encryption is required, without the
//     connect token, or while this build is blocked (close 1008 "e2e required", "unauthorized",
//     "host_too_low", in this order); "kind=files" then gets its 27-byte answer and the file
//     channel; everything else goes to the WebSocket session bridge.
//  4. The pairing ends when its server returns; the data socket is closed then.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "hostd/bridge/bridge_env.h"
#include "internal/net/ws_keepalive.h"

namespace hv::hostd {

struct RelayAgentSettings {
  std::string relayBase;  // ws:// (loopback only) or wss:// base URL; trailing "/"s are ignored
  std::string hostID;
  std::string secret;  // the agent secret; never logged
};

struct RelayAgentOptions {
  using Duration = std::chrono::steady_clock::duration;
  // Bounds each dial of a control or data socket: connect, TLS and upgrade.
  Duration dialTimeout = std::chrono::seconds(15);
  net::KeepaliveTimings keepalive;
  // Waits out a retry delay (empty: a timer). Tests record the delays and shorten them.
  std::function<boost::asio::awaitable<void>(Duration)> retryWait;
  // Records a usage event (empty: the process-wide telemetry).
  std::function<void(std::string_view name, boost::json::object properties)> track;
};

// Runs the agent until the awaiting coroutine is cancelled (terminal cancellation), then closes
// the control socket and every data socket and returns once all pairings have ended. For example:
//   asio::cancellation_signal stop;
//   co_spawn(ex, runAgent(settings, env), bind_cancellation_slot(stop.slot(), detached));
//   ...  stop.emit(asio::cancellation_type::terminal);
// `env` serves the pairings and is kept alive by them.
boost::asio::awaitable<void> runAgent(RelayAgentSettings settings,
                                      std::shared_ptr<const BridgeEnv> env,
                                      RelayAgentOptions options = {});

}  // namespace hv::hostd
