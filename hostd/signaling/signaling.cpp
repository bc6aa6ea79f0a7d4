#include "hostd/signaling/signaling.h"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/websocket/error.hpp>

#include "internal/net/query.h"
#include "internal/sys/file.h"
#include "internal/sys/gotext.h"
#include "internal/sys/log.h"

namespace hv::hostd {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Duration = SignalingTimings::Duration;

namespace {

void replaceFirst(std::string& s, std::string_view from, std::string_view to) {
  if (auto at = s.find(from); at != std::string::npos) s.replace(at, from.size(), to);
}

std::string readError(const net::WsConn& ws, net::error_code ec) {
  if (ec == boost::beast::websocket::error::closed) {
    return fmt::format("closed: {} {}", ws.CloseCode(), ws.CloseReason());
  }
  return "read: " + ec.message();
}

}  // namespace

std::string signalingBase(std::string_view base) {
  std::string u(sys::TrimTrailingSlashes(base));
  replaceFirst(u, "https://", "wss://");
  replaceFirst(u, "http://", "ws://");
  return u;
}

std::string signalingURL(std::string_view base, std::string_view hostID) {
  return signalingBase(base) + "/signal/host?hostId=" + net::QueryEscape(hostID);
}

asio::awaitable<sys::TextError> signalingLoop(AgentContext& ctx, const SignalingSettings& settings,
                                              SignalState& state, const SignalServices& services,
                                              const SignalingTimings& timings) {
  const std::string wsBase = signalingBase(settings.base);
  const std::string url = signalingURL(settings.base, settings.hostID);
  net::WsDialOptions options;
  options.tls = settings.tls;
  options.headers = {{"Authorization", "Bearer " + settings.key}};
  options.timeout = timings.dialTimeout;
  int status = 0;
  auto dialled = co_await ctx.Unless(net::DialWs(url, options, &status));
  if (!dialled) co_return sys::TextError{"stopped"};
  if (!*dialled) {
    std::string text = fmt::format("dial {}: {}", url, dialled->error().message());
    if (status != 0) text += fmt::format(" (HTTP {})", status);
    co_return sys::TextError{text};
  }
  std::shared_ptr<net::WsConn> ws = std::move(**dialled);
  ws->SetReadLimit(kSignalReadLimit);
  sys::Log("signaling connected to {}", wsBase);
  state.set(ws);
  struct Forget {
    SignalState& state;
    net::WsConn& ws;
    ~Forget() {
      state.clear(&ws);
      ws.CloseNow();
    }
  } forget{state, *ws};

  sys::TextError err;
  auto reader = [&]() -> asio::awaitable<void> {
    for (;;) {
      auto m = co_await ws->Read();
      if (!m) {
        err.text = readError(*ws, m.error());
        co_return;
      }
      auto msg = decodeSigMsg(m->data);
      if (!msg) continue;
      auto answer = co_await dispatchSignal(services, *msg);
      if (!answer) continue;
      auto ec = co_await ws->Write(net::WsType::text, encodeAnswer(msg->reqId, *answer));
      if (ec) {
        err.text = "write answer: " + ec.message();
        co_return;
      }
    }
  };
  // Which of the two ended the connection.
  auto served = [&]() -> asio::awaitable<std::size_t> {
    auto first = co_await (reader() || net::wsKeepalive(*ws, timings.keepalive));
    co_return first.index();
  };
  auto ended = co_await ctx.Unless(served());
  if (!ended) co_return sys::TextError{"stopped"};
  if (*ended == 1) err.text = "keepalive: no answer to ping";
  co_return err;
}

asio::awaitable<void> runSignaling(std::shared_ptr<AgentContext> ctx, SignalingSettings settings,
                                   std::shared_ptr<SignalState> state,
                                   std::shared_ptr<const SignalServices> services,
                                   SignalingTimings timings) {
  Duration wait = timings.firstWait;
  while (!ctx->Ended()) {
    sys::TextError err = co_await signalingLoop(*ctx, settings, *state, *services, timings);
    if (ctx->Ended()) co_return;
    sys::Log("signaling: {} (retry in {})", err.text,
             sys::GoDuration(std::chrono::duration_cast<std::chrono::seconds>(wait)));
    bool waited = false;
    if (timings.retryWait) {
      waited = co_await ctx->Unless(timings.retryWait(wait));
    } else {
      waited = co_await ctx->Sleep(wait);
    }
    if (!waited) co_return;
    if (wait < timings.doubleBelow) wait *= 2;
  }
}

}  // namespace hv::hostd
