#include "hostd/forward/forward_routes.h"

#include <boost/json/value.hpp>

#include "hostd/front/local_control.h"
#include "internal/jsonw/go_json.h"
#include "internal/jsonw/jsonw.h"
#include "internal/sessmeta/config_json.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;

struct ForwardRequest {
  std::string peer, listen, target;
};

ForwardRequest readRequest(const HttpExchange& ex) {
  boost::system::error_code ec;
  json::value v = sessmeta::parseLenient(ex.request().body(), ec);
  if (ec) return {};
  auto r = jsonw::decodeGoObject<ForwardRequest>(
      v, [](std::string_view key, const json::value& m, ForwardRequest& r) {
        if (jsonw::equalFoldASCII(key, "peer")) return jsonw::readString(m, &r.peer);
        if (jsonw::equalFoldASCII(key, "listen")) return jsonw::readString(m, &r.listen);
        if (jsonw::equalFoldASCII(key, "target")) return jsonw::readString(m, &r.target);
        return true;
      });
  return r.value_or(ForwardRequest{});
}

std::string errorJSON(std::string_view text) {
  std::string out;
  jsonw::Writer(out).BeginObject().Field("error", text).EndObject();
  return out;
}

struct Routes {
  std::string token;
  std::shared_ptr<PeerRegistry> peers;
  std::shared_ptr<ReverseForwards> forwards;
  AdbAction adbAction;

  asio::awaitable<void> listPeers(HttpExchange& ex) const {
    const auto list = peers->ListForwardPeers();
    std::string out;
    jsonw::Writer(out).BeginObject().Field("peers", std::span<const std::string>(list)).EndObject();
    co_await writeControlJSON(ex, std::move(out));
  }

  asio::awaitable<void> start(HttpExchange& ex) const {
    const ForwardRequest req = readRequest(ex);
    auto peer = resolveForwardPeer(peers->ListForwardPeers(), req.peer);
    if (!peer) co_return co_await writeControlJSON(ex, errorJSON(peer.error().text));
    const std::string target = req.target.empty() ? "adb" : req.target;
    auto listen = forwards->StartReverseForward(*peer, req.listen, target);
    if (!listen) co_return co_await writeControlJSON(ex, errorJSON(listen.error().text));
    std::string out;
    jsonw::Writer w(out);
    w.BeginObject();
    if (target == "adb-pair") {
      w.Field("listen", *listen).Field("pair", "adb pair " + *listen);
    } else {
      const std::string adb = co_await adbAction("connect", *listen);
      w.Field("adb", adb).Field("listen", *listen);
    }
    w.Field("peer", *peer).Field("target", target).EndObject();
    co_await writeControlJSON(ex, std::move(out));
  }

  asio::awaitable<void> stop(HttpExchange& ex) const {
    const ForwardRequest req = readRequest(ex);
    if (req.listen.empty()) co_return co_await writeControlJSON(ex, errorJSON("listen required"));
    // The address becomes an argument of adb: nothing but a loopback host and port gets there.
    if (!loopbackListenAddress(req.listen)) {
      co_return co_await writeControlJSON(
          ex, errorJSON(fmt::format("listen {}: not a loopback address", req.listen)));
    }
    const std::string adb = co_await adbAction("disconnect", req.listen);
    forwards->StopReverseForward(req.listen);
    std::string out;
    jsonw::Writer(out).BeginObject().Field("adb", adb).Field("ok", true).EndObject();
    co_await writeControlJSON(ex, std::move(out));
  }
};

using Route = asio::awaitable<void> (Routes::*)(HttpExchange&) const;

asio::awaitable<void> serveRoute(std::shared_ptr<const Routes> routes, Route route,
                                 HttpExchange& ex) {
  if (!controlAuthorized(ex, routes->token)) {
    co_return co_await ex.replyError(http::status::unauthorized, "unauthorized");
  }
  co_await ((*routes).*route)(ex);
}

}  // namespace

asio::awaitable<void> writeControlJSON(HttpExchange& ex, std::string json) {
  http::response<http::string_body> res(http::status::ok, ex.request().version());
  res.set(http::field::content_type, "application/json");
  res.body() = std::move(json) + "\n";
  co_await ex.reply(std::move(res));
}

void registerForwardRoutes(HttpServer& router, std::string token,
                           std::shared_ptr<PeerRegistry> peers,
                           std::shared_ptr<ReverseForwards> forwards, AdbAction adbAction) {
  auto routes = std::make_shared<const Routes>(
      Routes{std::move(token), std::move(peers), std::move(forwards), std::move(adbAction)});
  const std::pair<const char*, Route> table[] = {
      {"/forward/peers", &Routes::listPeers},
      {"/forward/start", &Routes::start},
      {"/forward/stop", &Routes::stop},
  };
  for (const auto& entry : table) {
    router.Handle(entry.first, [routes, route = entry.second](HttpExchange& ex) {
      return serveRoute(routes, route, ex);
    });
  }
}

}  // namespace hv::hostd
