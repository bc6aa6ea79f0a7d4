#include "desktop/remote/session_dials.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/error.hpp>

#include "desktop/page_errors.h"
#include "desktop/remote/direct_dial.h"
#include "desktop/remote/relay_dial.h"
#include "internal/co/coro.h"
#include "internal/jsonw/jsonw.h"
#include "internal/net/query.h"
#include "internal/net/ws_keepalive.h"
#include "internal/sys/log.h"

namespace hv::desktop::remote {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

DirectTarget directTarget(remoteSession& s, const DialEnv& env) {
  return {.ctlBase = s.ctlBase,
          .accountToken = s.accountToken,
          .hostId = s.host.hostId,
          .hostKey = s.e2ePub,
          .regionStun = env.regionStun(),
          .reflexive = env.reflexive,
          .tls = env.tls,
          .timings = s.env().timings};
}

RelayTarget relayTarget(remoteSession& s, const DialEnv& env) {
  return {.relayURL = env.regionRelay(),
          .defaultRelayHost = env.defaultRelayHost,
          .hostId = s.host.hostId,
          .tls = env.tls};
}

Beside keepalive(std::shared_ptr<net::WsConn> ws, const Timings& t) {
  net::KeepaliveTimings k{.interval = t.ping, .pongTimeout = t.pong};
  return [ws, k]() { return net::wsKeepalive(*ws, k); };
}

// A plain relay link: input as binary messages, sizes as resize texts, output and the host's
// messages from the socket.
class relayLink final : public rlink {
 public:
  relayLink(std::shared_ptr<net::WsConn> ws, Beside beside)
      : rlink(ws->Executor(), false, false), ws_(std::move(ws)), beside_(std::move(beside)) {}

  asio::awaitable<TextResult<void>> write(std::string bytes) override {
    co_return result(co_await ws_->Write(net::WsType::binary, bytes));
  }
  asio::awaitable<TextResult<void>> resize(int cols, int rows) override {
    std::string text;
    jsonw::Writer(text)
        .BeginObject()
        .Field("cols", cols)
        .Field("rows", rows)
        .Field("type", "resize")
        .EndObject();
    co_return result(co_await ws_->Write(net::WsType::text, text));
  }
  void close() override {
    asio::post(executor(), [ws = ws_] { ws->CloseNow(); });
  }
  void start(LinkSink sink) override {
    asio::co_spawn(executor(),
                   read(std::static_pointer_cast<relayLink>(shared_from_this()), std::move(sink)),
                   asio::detached);
  }

 private:
  static TextResult<void> result(boost::system::error_code ec) {
    if (ec) return TextError{ec.message()};
    return {};
  }

  static asio::awaitable<void> read(std::shared_ptr<relayLink> self, LinkSink sink) {
    co_await (self->messages(sink) || self->beside_());
    self->ws_->CloseNow();
    self->markDone();
  }

  asio::awaitable<void> messages(const LinkSink& sink) {
    for (;;) {
      auto m = co_await ws_->Read();
      if (!m) co_return;
      if (m->type == net::WsType::text) {
        AttachReply typed = parseAttachReply(m->data);
        if (typed.type == "kicked") {
          kicked = true;
          co_return;
        }
        if (!typed.type.empty()) {
          sink.onEvent(std::move(m->data));
          continue;
        }
      }
      sink.onData(m->data);
      if (sink.credit) co_await sink.credit();
    }
  }

  std::shared_ptr<net::WsConn> ws_;
  Beside beside_;
};

}  // namespace

std::string relayQuery(const AttachRecord& r) {
  std::vector<std::pair<std::string_view, std::string>> q;
  const bool fresh = r.session.empty();
  q.emplace_back("cols", std::to_string(r.cols));
  if (fresh && r.shell != "attach" && !r.config.empty()) q.emplace_back("config", r.config);
  q.emplace_back("events", "1");
  if (!r.proxy.empty()) q.emplace_back("proxy", r.proxy);
  q.emplace_back("rows", std::to_string(r.rows));
  if (!fresh) q.emplace_back("session", r.session);
  q.emplace_back("shell", r.shell);
  if (fresh && r.shell == "attach" && !r.target.empty()) q.emplace_back("target", r.target);
  q.emplace_back("token", r.token);
  std::string out;
  for (const auto& [key, value] : q) {
    if (!out.empty()) out.push_back('&');
    out += net::QueryEscape(key) + "=" + net::QueryEscape(value);
  }
  return out;
}

DialFn sessionDials(DialEnv env) {
  return [env = std::move(env)](remoteSession& s, DialKind kind,
                                Clock::time_point deadline) -> asio::awaitable<DialOutcome> {
    if (kind == DialKind::direct) return dialP2P(s, env, deadline);
    return dialRelay(s, env, deadline);
  };
}

asio::awaitable<DialOutcome> dialP2P(remoteSession& s, const DialEnv& env,
                                     Clock::time_point deadline) {
  if (auto config = configValue(s.config); !config) {
    co_return DialOutcome{.error = config.error().text};
  }
  DialOutcome last{.error = "p2p exhausted"};
  for (int i = 0; i < s.env().timings.p2pAttempts && Clock::now() < deadline; ++i) {
    last = co_await dialP2POnce(s, env, deadline);
    if (last.link || last.gone) break;
  }
  co_return last;
}

asio::awaitable<DialOutcome> dialP2POnce(remoteSession& s, const DialEnv& env,
                                         Clock::time_point deadline) {
  auto hs = co_await dialDirect(directTarget(s, env), deadline, &s.badPeers);
  if (!hs) co_return DialOutcome{.error = hs.error().text};
  const std::string peer = (*hs)->raw->RemoteAddress();
  const bool e2e = (*hs)->e2e();
  DialOutcome r = co_await attachAndRun(std::move(*hs), attachRecordOf(s), true);
  if (r.link) {
    sys::Log("p2p: direct link established via {}, sid={} (e2e={})", peer, r.id, e2e);
  }
  co_return r;
}

asio::awaitable<DialOutcome> dialRelay(remoteSession& s, const DialEnv& env,
                                       Clock::time_point deadline) {
  if (s.e2ePub) co_return co_await dialRelayE2E(s, env, deadline);
  const AttachRecord record = attachRecordOf(s);
  if (auto config = configValue(record.config); !config) {
    co_return DialOutcome{.error = config.error().text};
  }
  auto ws = co_await dialRelay(relayTarget(s, env), relayQuery(record), deadline);
  if (!ws) co_return DialOutcome{.error = ws.error().text};
  std::shared_ptr<net::WsConn> c = *ws;

  // The host's answer naming the session; anything before it is dropped.
  auto answer = [c]() -> asio::awaitable<DialOutcome> {
    for (;;) {
      auto m = co_await c->Read();
      if (!m) {
        if (m.error() == boost::beast::websocket::error::closed) {
          co_return DialOutcome{.error = closeErrorText(c->CloseCode(), c->CloseReason())};
        }
        co_return DialOutcome{.error = m.error().message()};
      }
      if (m->type != net::WsType::text) continue;
      AttachReply info = parseAttachReply(m->data);
      if (info.type == "gone") co_return DialOutcome{.gone = true, .error = kSessionGone};
      if (info.type == "session") co_return DialOutcome{.id = info.id};
    }
  };
  auto got = co_await co::WithTimeout(answer(), TimeLeft(deadline));
  if (!got || !got->error.empty()) {
    c->CloseNow();
    co_return got ? std::move(*got) : DialOutcome{.error = "i/o timeout"};
  }
  got->link = makeLink<relayLink>(c, keepalive(c, s.env().timings));
  co_return std::move(*got);
}

asio::awaitable<DialOutcome> dialRelayE2E(remoteSession& s, const DialEnv& env,
                                          Clock::time_point deadline) {
  // The watchdog: the set-up, the handshake and the attach, ends by the deadline or not at all.
  auto setUp = [&]() -> asio::awaitable<DialOutcome> {
    auto hs = co_await dialRelayStream(relayTarget(s, env), *s.e2ePub, deadline);
    if (!hs) co_return DialOutcome{.error = hs.error().text};
    auto ws = std::static_pointer_cast<net::WsConn>((*hs)->carrier);
    co_return co_await attachAndRun(std::move(*hs), attachRecordOf(s), false,
                                    keepalive(ws, s.env().timings));
  };
  auto r = co_await co::WithTimeout(setUp(), TimeLeft(deadline));
  if (!r) co_return DialOutcome{.error = "relay set-up timed out"};
  co_return std::move(*r);
}

}  // namespace hv::desktop::remote
