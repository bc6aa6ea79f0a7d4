#include "hostd/bridge/ws_route.h"

#include <memory>

#include "hostd/control/remoteconfig.h"
#include "hostd/front/front_http.h"
#include "internal/sys/log.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> serveWs(const BridgeEnv& env, HttpExchange& ex) {
  if (!checkAuth(ex, env.session.token)) {
    co_return co_await ex.replyError(http::status::unauthorized, "unauthorized");
  }
  auto accepted = co_await net::AcceptWs(ex.takeOver(), ex.request());
  if (!accepted) {
    sys::Log("ws accept: {}", accepted.error().message());
    co_return;
  }
  net::WsConn& ws = **accepted;
  if (hostRequireE2E()) {
    sys::Log("ws {} rejected: require_e2e is on, client is plaintext", ex.remoteAddress());
    co_await ws.Close(1008, "e2e required");
  } else if (hostBlockedByUpdate()) {
    co_await ws.Close(1008, "host_too_low");
  } else {
    QueryLookup query = [&ex](std::string_view key) { return ex.query(key); };
    co_await proxyToSessiond(ws, query, env, ex.remoteAddress());
  }
  ws.CloseNow();
}

}  // namespace

void handleWs(HttpServer& server, BridgeEnv env) {
  auto shared = std::make_shared<const BridgeEnv>(std::move(env));
  server.Handle("/ws", [shared](HttpExchange& ex) { return serveWs(*shared, ex); });
}

}  // namespace hv::hostd
