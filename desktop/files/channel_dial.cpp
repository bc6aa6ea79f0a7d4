#include "desktop/files/channel_dial.h"

#include <boost/json/parse.hpp>

#include "desktop/remote/direct_dial.h"
#include "desktop/remote/relay_dial.h"
#include "internal/co/coro.h"
#include "internal/jsonw/jsonw.h"
#include "internal/net/http_client.h"
#include "internal/net/query.h"
#include "internal/net/ws_stream.h"
#include "internal/sys/log.h"

namespace hv::desktop {

namespace asio = boost::asio;
namespace json = boost::json;
using remote::Clock;
using remote::TimeLeft;

namespace {

constexpr std::size_t kMaxHostList = 4 << 20;

std::string textOf(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace

asio::awaitable<TextResult<ChannelHost>> filesHostInfo(const ChannelEnv& env, std::string hostId) {
  const std::string key = env.accountKey ? env.accountKey() : std::string();
  if (key.empty()) co_return TextError{"not signed in"};
  net::HttpClient client(env.hostList, env.tls ? env.tls : net::DefaultTlsContext());
  net::HttpRequest req;
  req.url = env.controlBase + "/hosts";
  req.headers = {{"Authorization", "Bearer " + key}};
  auto res = co_await client.Do(std::move(req), kMaxHostList);
  if (!res) co_return res.error();
  if (res->status != 200) co_return TextError{fmt::format("HTTP {}", res->status)};
  boost::system::error_code ec;
  json::value v = json::parse(res->body, ec);
  if (ec) co_return TextError{ec.message()};
  const json::object* o = v.if_object();
  const json::value* hosts = o ? o->if_contains("hosts") : nullptr;
  if (!hosts || !(hosts->is_array() || hosts->is_null())) {
    co_return TextError{"bad host list"};
  }
  if (hosts->is_array()) {
    for (const auto& h : hosts->get_array()) {
      const json::object* r = h.if_object();
      if (!r || textOf(*r, "hostId") != hostId) continue;
      const json::value* online = r->if_contains("online");
      co_return ChannelHost{textOf(*r, "token"), textOf(*r, "pubKey"),
                            online && online->is_bool() && online->get_bool()};
    }
  }
  co_return TextError{"host not found"};
}

AttachAck decodeAck(std::string_view line) {
  AttachAck a;
  boost::system::error_code ec;
  json::value v = json::parse(line, ec);
  if (ec || !v.is_object()) return a;
  const json::object& o = v.get_object();
  a.json = true;
  a.type = textOf(o, "type");
  a.error = textOf(o, "error");
  const json::value* ok = o.if_contains("ok");
  a.ok = ok && ok->is_bool() && ok->get_bool();
  return a;
}

asio::awaitable<TextResult<void>> filesReadOK(net::BufferedStream& br) {
  auto line = co_await br.ReadLine(kMaxAckLine);
  if (!line) co_return TextError{line.error().message()};
  const AttachAck a = decodeAck(*line);
  if (!a.json) co_return TextError{"bad files ack"};
  if (!a.error.empty()) co_return TextError{"attach rejected: " + a.error};
  if (a.type == "files" && a.ok) co_return TextResult<void>();
  co_return TextError{"attach rejected"};
}

asio::awaitable<TextResult<std::unique_ptr<net::BufferedStream>>> filesAttach(
    net::ByteStream& stream, const std::string& token) {
  std::string record;
  jsonw::Writer(record).BeginObject().Field("kind", "files").Field("token", token).EndObject();
  record.push_back('\n');
  auto ec = co_await stream.WriteAll(asio::buffer(record));
  if (ec) co_return TextError{ec.message()};
  auto br = std::make_unique<net::BufferedStream>(stream);
  auto ok = co_await filesReadOK(*br);
  if (!ok) co_return ok.error();
  co_return std::move(br);
}

asio::awaitable<TextResult<DialResult>> filesDialP2P(
    const ChannelEnv& env, Clock::time_point deadline, const std::string& hostId,
    const std::string& token, const AttachStep& attach, const std::optional<e2e::Key>& hostKey) {
  remote::DirectTarget t{.ctlBase = env.controlBase,
                         .accountToken = env.accountKey ? env.accountKey() : std::string(),
                         .hostId = hostId,
                         .hostKey = hostKey,
                         .regionStun = env.regionStun ? env.regionStun() : std::string(),
                         .reflexive = env.reflexive,
                         .tls = env.tls,
                         .timings = env.timings};
  if (t.accountToken.empty()) co_return TextError{"not signed in"};
  auto run = [&]() -> asio::awaitable<TextResult<DialResult>> {
    auto hs = co_await remote::dialDirect(t, deadline, nullptr);
    if (!hs) co_return hs.error();
    auto br = co_await attach((*hs)->stream(), token);
    if (!br) {
      (*hs)->close();
      (*hs)->release();
      co_return br.error();
    }
    co_return DialResult{std::move(*hs), std::move(*br), true};
  };
  auto r = co_await co::WithTimeout(run(), TimeLeft(deadline));
  if (!r) co_return TextError{"direct dial timed out"};
  co_return std::move(*r);
}

asio::awaitable<TextResult<DialResult>> filesDialRelay(
    const ChannelEnv& env, Clock::time_point deadline, const std::string& hostId,
    const std::string& token, const AttachStep& attach, const std::optional<e2e::Key>& hostKey,
    const std::string& relayKind) {
  remote::RelayTarget t{.relayURL = env.regionRelay ? env.regionRelay() : std::string(),
                        .defaultRelayHost = env.defaultRelayHost,
                        .hostId = hostId,
                        .tls = env.tls};
  if (!hostKey && relayKind.empty()) co_return TextError{std::string(kNeedsE2E)};
  // The whole set-up ends by the deadline; what it opened is closed when it does not.
  std::shared_ptr<net::WsConn> opened;
  auto setUp = [&]() -> asio::awaitable<TextResult<DialResult>> {
    if (hostKey) {
      auto hs = co_await remote::dialRelayStream(t, *hostKey, deadline);
      if (!hs) co_return hs.error();
      opened = std::static_pointer_cast<net::WsConn>((*hs)->carrier);
      auto br = co_await attach((*hs)->stream(), token);
      if (!br) co_return br.error();
      co_return DialResult{std::move(*hs), std::move(*br), false};
    }
    const std::string query =
        "kind=" + net::QueryEscape(relayKind) + "&token=" + net::QueryEscape(token);
    auto ws = co_await remote::dialRelay(t, query, deadline);
    if (!ws) co_return ws.error();
    opened = *ws;
    auto hs = std::make_unique<remote::HostStream>();
    hs->carrier = opened;
    hs->raw = std::make_unique<net::WsByteStream>(opened);
    hs->close = [c = opened] { c->CloseNow(); };
    auto br = std::make_unique<net::BufferedStream>(hs->stream());
    auto ok = co_await filesReadOK(*br);
    if (!ok) co_return ok.error();
    co_return DialResult{std::move(hs), std::move(br), false};
  };
  auto r = co_await co::WithTimeout(setUp(), TimeLeft(deadline));
  if (!r || !*r) {
    if (opened) opened->CloseNow();
  }
  if (!r) co_return TextError{"relay set-up timed out"};
  co_return std::move(*r);
}

asio::awaitable<TextResult<DialResult>> channelDial(const ChannelEnv& env, std::string hostId,
                                                    std::string token,
                                                    std::optional<e2e::Key> hostKey,
                                                    AttachStep attach, std::string relayKind) {
  auto direct =
      co_await filesDialP2P(env, Clock::now() + env.direct, hostId, token, attach, hostKey);
  if (direct) co_return std::move(*direct);
  sys::Log("channel: P2P dial failed, falling back to relay: {}", direct.error().text);
  co_return co_await filesDialRelay(env, Clock::now() + env.relay, hostId, token, attach, hostKey,
                                    relayKind);
}

}  // namespace hv::desktop
