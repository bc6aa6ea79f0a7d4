// The reverse-forward routes of the loopback control port, for local tools:
//   /forward/peers                          {"peers":[...]}
//   /forward/start  {peer, listen, target}  {"adb":..,"listen":..,"peer":..,"target":..}
//                                           (target "adb-pair": "pair" instead of "adb")
//   /forward/stop   {listen}                {"adb":..,"ok":true}
// Any method; the body's keys match without regard to case, and a missing or unreadable body
// counts as empty. Every answer is status 200 with a JSON object and a line feed (failures as
// {"error":..}), except 401 "unauthorized" for a request without the connect token.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "hostd/forward/peer_registry.h"
#include "hostd/forward/reverse_forward.h"
#include "hostd/front/http_server.h"

namespace hv::hostd {

// Runs adb's `verb` on `address`: its trimmed output, or "adb <verb> failed: <why>".
using AdbAction =
    std::function<boost::asio::awaitable<std::string>(std::string verb, std::string address)>;

void registerForwardRoutes(HttpServer& router, std::string token,
                           std::shared_ptr<PeerRegistry> peers,
                           std::shared_ptr<ReverseForwards> forwards, AdbAction adbAction);

// Status 200, application/json, `json` and a line feed.
boost::asio::awaitable<void> writeControlJSON(HttpExchange& ex, std::string json);

}  // namespace hv::hostd
