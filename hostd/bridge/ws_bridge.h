// The WebSocket session bridge: one plaintext terminal client, speaking WebSocket messages, joined
// to one session of the session daemon. The client chooses everything in its address's query:
// a new session from a launch configuration, a resumed session by id, or console mirroring.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "hostd/bridge/bridge_env.h"
#include "internal/ipc/ipc.h"
#include "internal/net/ws_conn.h"

namespace hv::hostd {

// The first value of a query key of the client's address; "" when absent.
using QueryLookup = std::function<std::string(std::string_view key)>;

// `text` as a decimal integer (optional sign, digits) above 0; anything else (empty, 0, negative,
// not a number, beyond the int range) gives `fallback`.
int atoiDefault(std::string_view text, int fallback);

// What a client's text message sends to the daemon. A message that decodes as a control message
// ({"type","cols","rows","data"}) gives a data frame for an "input" with data, a resize frame
// for a "resize" with both sizes at least 1, and nothing otherwise; any other text is input as it
// is.
std::optional<ipc::Frame> frameForText(std::string_view text);

// Serves the client until either side ends; the caller then closes the socket at once if it is
// still open. `label` names the client in log lines.
boost::asio::awaitable<void> proxyToSessiond(net::WsConn& ws, const QueryLookup& query,
                                             const BridgeEnv& env, std::string label);

}  // namespace hv::hostd
