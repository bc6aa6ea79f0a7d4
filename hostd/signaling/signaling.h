// The signaling client: while the host is joined it keeps one WebSocket to the control service,
// /signal/host?hostId=.. with the account key as bearer, on which the service forwards what
// clients ask of this host (offers, folder operations, kills, ...), and answers each request.
//
// A connection, from its dial to its end:
//  1. The dial (TLS verified on wss://, bounded by dialTimeout); reconnect waits 1, 2, 4, 8,
//     16 s, then 16 s, never reset, until the agent context ends.
//  2. The connection becomes the current one (SignalState) and a keepalive pings beside the
//     reader (30 s, 10 s for the pong).
//  3. Messages of at most 32,768 bytes are read one at a time and dispatched on the reader; an
//     answer is written before the next message is read; an answer that cannot be written ends
//     the connection. A larger message, a read error, the keepalive or the zombie check of the
//     heartbeat end it too; it is then closed at once and forgotten.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "hostd/control/agent_context.h"
#include "hostd/signaling/dispatch.h"
#include "hostd/signaling/signal_state.h"
#include "internal/net/ws_keepalive.h"
#include "internal/sys/errors.h"

namespace hv::hostd {

struct SignalingTimings {
  using Duration = std::chrono::steady_clock::duration;
  Duration firstWait = std::chrono::seconds(1);
  Duration doubleBelow = std::chrono::seconds(15);  // waits below this are doubled
  Duration dialTimeout = std::chrono::seconds(15);
  net::KeepaliveTimings keepalive;
  Duration zombieAfter = std::chrono::seconds(45);  // see SignalState::reconcile
  // Waits out a reconnect delay (empty: a timer). Tests record the delays and shorten them.
  std::function<boost::asio::awaitable<void>(Duration)> retryWait;
};

struct SignalingSettings {
  std::string base;  // the control service; "https://" becomes "wss://", "http://" "ws://"
  std::string key;   // the account key
  std::string hostID;
  std::shared_ptr<boost::asio::ssl::context> tls;  // null: the system's trust store
};

// The signaling address: the base without its trailing "/"s, the first "https://" replaced by
// "wss://" and then the first "http://" by "ws://"; `path` appended when given, with the host id
// escaped as a query value.
std::string signalingBase(std::string_view base);
std::string signalingURL(std::string_view base, std::string_view hostID);

// Reconnects until `ctx` ends.
boost::asio::awaitable<void> runSignaling(std::shared_ptr<AgentContext> ctx,
                                          SignalingSettings settings,
                                          std::shared_ptr<SignalState> state,
                                          std::shared_ptr<const SignalServices> services,
                                          SignalingTimings timings = {});

// One connection from its dial to its end; always ends with the reason.
boost::asio::awaitable<sys::TextError> signalingLoop(AgentContext& ctx,
                                                     const SignalingSettings& settings,
                                                     SignalState& state,
                                                     const SignalServices& services,
                                                     const SignalingTimings& timings);

}  // namespace hv::hostd
