// The front listener's "/ws" route: a plaintext terminal client on the same network, checked by
// the connect token, then served by the WebSocket session bridge.
#pragma once

#include "hostd/bridge/ws_bridge.h"
#include "hostd/front/http_server.h"

namespace hv::hostd {

// Registers "/ws" on `server`. A request without the connect token gets 401 before any upgrade;
// after the upgrade, the refusals of plaintext relay clients apply (1008 "e2e required" while
// encryption is required, 1008 "host_too_low" while this build is blocked).
void handleWs(HttpServer& server, BridgeEnv env);

}  // namespace hv::hostd
