// The relay path to a host agent, shared by terminal sessions, file connections and forwards: a
// WebSocket "wss://<relay>/h/<host id>/ws?<query>" that the relay service joins to a data socket
// of the host. The relay's certificate and name are verified; the address (a plain client's query
// holds the host's connect token) is never logged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "desktop/remote/host_stream.h"
#include "desktop/remote/timings.h"
#include "internal/e2e/noise.h"
#include "internal/net/ws_conn.h"

namespace hv::desktop::remote {

// Messages from the relay are accepted up to this size.
inline constexpr std::size_t kRelayReadLimit = 8 << 20;

struct RelayTarget {
  std::string relayURL;          // the region's relay WebSocket URL, or ""
  std::string defaultRelayHost;  // used on port 443 without a usable URL
  std::string hostId;
  std::shared_ptr<boost::asio::ssl::context> tls;  // null: the system's trust store
};

// The host and port of `relayURL` (":443" added when it names none), else the default on 443.
std::string relayHostPortFor(std::string_view relayURL, std::string_view defaultHost);

// Go's url.PathEscape: one path segment.
std::string escapePathSegment(std::string_view s);

// "wss://" (or "ws://" for a ws:// relay URL) + relayHostPortFor + "/h/" + the escaped host id +
// "/ws?" + query.
std::string relayAddress(const RelayTarget& t, std::string_view query);

// The text of a close frame as a WebSocket client reports it:
// "websocket: close 1008 (policy violation): host_too_low".
std::string closeErrorText(std::uint16_t code, std::string_view reason);

// Opens the relay socket for `query` by `deadline`, with the read limit raised to
// kRelayReadLimit. Errors are the transport's texts.
boost::asio::awaitable<TextResult<std::shared_ptr<net::WsConn>>> dialRelay(
    const RelayTarget& t, std::string_view query, Clock::time_point deadline);

// The relay socket with "e2e=1" as an end-to-end stream to the host: binary messages carry the
// magic, the handshake and the records. The set-up ends by `deadline`; a caller that goes on
// setting up (the attach) bounds that by the same deadline. The close action closes the socket
// at once.
boost::asio::awaitable<TextResult<std::unique_ptr<HostStream>>> dialRelayStream(
    const RelayTarget& t, const e2e::Key& hostKey, Clock::time_point deadline);

}  // namespace hv::desktop::remote
