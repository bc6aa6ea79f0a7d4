#include "hostd/relay/relay_agent.h"

#include <optional>
#include <set>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/websocket/error.hpp>

#include "hostd/bridge/client_stream.h"
#include "hostd/bridge/ws_bridge.h"
#include "hostd/control/remoteconfig.h"
#include "hostd/relay/relay_wire.h"
#include "internal/co/coro.h"
#include "internal/ipc/ipc.h"
#include "internal/net/query.h"
#include "internal/net/ws_stream.h"
#include "internal/sys/errors.h"
#include "internal/sys/gotext.h"
#include "internal/sys/log.h"
#include "internal/telemetry/telemetry.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using co::kAwait;
using Duration = RelayAgentOptions::Duration;

constexpr Duration kFirstDelay = 1s;
constexpr Duration kDoubleBelow = 15s;
constexpr std::string_view kFilesOK = "{\"type\":\"files\",\"ok\":true}\n";

std::string dialError(const std::string& url, net::error_code ec, int status) {
  std::string text = fmt::format("dial {}: {}", url, ec.message());
  if (status != 0) text += fmt::format(" (HTTP {})", status);
  return text;
}

// The agent's state: what stopping has to close, and the tasks it waits for.
class Agent : public std::enable_shared_from_this<Agent> {
 public:
  Agent(asio::any_io_executor ex, RelayAgentSettings settings, std::shared_ptr<const BridgeEnv> env,
        RelayAgentOptions options)
      : ex_(ex),
        settings_(std::move(settings)),
        env_(std::move(env)),
        options_(std::move(options)),
        stopWake_(ex),
        drainedWake_(ex) {
    dialOptions_.timeout = options_.dialTimeout;
    if (!options_.track) {
      options_.track = [](std::string_view name, boost::json::object props) {
        telemetry::Track(name, std::move(props));
      };
    }
  }

  void start() { spawn(reconnectLoop()); }

  void stop() {
    stopped_ = true;
    stopWake_.Wake();
    if (control_) control_->CloseNow();
    for (net::WsConn* socket : sockets_) socket->CloseNow();
  }

  asio::awaitable<void> drained() {
    while (tasks_ > 0) co_await drainedWake_.Wait();
  }

 private:
  // Counts a task from before it is spawned until its coroutine has ended.
  struct TaskDone {
    Agent& agent;
    ~TaskDone() {
      if (--agent.tasks_ == 0) agent.drainedWake_.Wake();
    }
  };
  void spawn(asio::awaitable<void> task) {
    ++tasks_;
    // Named: GCC 12 destroys a temporary passed to a coroutine twice.
    std::shared_ptr<Agent> self = shared_from_this();
    asio::co_spawn(ex_, runTask(self, std::move(task)), asio::detached);
  }
  static asio::awaitable<void> runTask(std::shared_ptr<Agent> self, asio::awaitable<void> task) {
    TaskDone done{*self};
    co_await std::move(task);
  }

  // A data socket that stopping closes while its pairing runs.
  struct Registered {
    Agent& agent;
    net::WsConn* socket;
    Registered(Agent& a, net::WsConn* s) : agent(a), socket(s) { agent.sockets_.insert(s); }
    ~Registered() { agent.sockets_.erase(socket); }
  };

  asio::awaitable<void> untilStopped() {
    bool waiting = !stopped_;
    while (waiting) waiting = co_await stopWake_.Wait() && !stopped_;
  }

  // `op`'s result, or nullopt when the agent stopped first (`op` is cancelled then).
  template <typename T>
  asio::awaitable<std::optional<T>> unlessStopped(asio::awaitable<T> op) {
    if (stopped_) co_return std::nullopt;
    auto first = co_await (std::move(op) || untilStopped());
    if (first.index() != 0 || stopped_) co_return std::nullopt;
    co_return std::move(std::get<0>(first));
  }

  asio::awaitable<void> retryWait(Duration delay) {
    if (options_.retryWait) {
      co_await options_.retryWait(delay);
      co_return;
    }
    asio::steady_timer timer(ex_, delay);
    co_await timer.async_wait(kAwait);
  }

  asio::awaitable<void> reconnectLoop() {
    Duration delay = kFirstDelay;
    bool outage = false;
    for (;;) {
      if (stopped_) co_return;
      sys::TextError err = co_await agentControlLoop([&] { outage = false; });
      if (stopped_) co_return;
      if (!outage) {
        outage = true;
        options_.track("err", {{"kind", "relay"}});
      }
      sys::Log("relay agent: {} (retry in {})", maskSecret(err.text, settings_.secret),
               sys::GoDuration(std::chrono::duration_cast<std::chrono::seconds>(delay)));
      auto waited = co_await (retryWait(delay) || untilStopped());
      if (waited.index() != 0 || stopped_) co_return;
      if (delay < kDoubleBelow) delay *= 2;
    }
  }

  // One control socket from its dial to its end; always ends with an error.
  asio::awaitable<sys::TextError> agentControlLoop(std::function<void()> onUp) {
    const std::string url = agentURL(settings_.relayBase, settings_.hostID, settings_.secret);
    int status = 0;
    auto dialled = co_await unlessStopped(net::DialWs(url, dialOptions_, &status));
    if (!dialled) co_return sys::TextError{"stopped"};
    if (!*dialled) co_return sys::TextError{dialError(url, dialled->error(), status)};
    std::unique_ptr<net::WsConn> ws = std::move(**dialled);
    onUp();
    // Control messages keep the socket's default limit: announcements are small.
    sys::Log("relay agent connected to {} as host={}", settings_.relayBase, settings_.hostID);
    control_ = ws.get();
    sys::TextError err;
    auto reader = [&]() -> asio::awaitable<void> {
      for (;;) {
        auto m = co_await ws->Read();
        if (!m) {
          err.text =
              m.error() == boost::beast::websocket::error::closed
                  ? fmt::format("control socket closed: {} {}", ws->CloseCode(), ws->CloseReason())
                  : "control socket: " + m.error().message();
          co_return;
        }
        if (m->type != net::WsType::text) continue;
        auto open = decodeOpenMsg(m->data);
        if (!open || open->type != "open") continue;
        spawn(handleRelayOpen(std::move(open->pair), std::move(open->query)));
      }
    };
    co_await (reader() || net::wsKeepalive(*ws, options_.keepalive));
    control_ = nullptr;
    ws->CloseNow();
    co_return err;
  }

  asio::awaitable<void> handleRelayOpen(std::string pair, std::string rawQuery) {
    const std::string label = pairingLabel(pair);
    const std::string url = dataURL(settings_.relayBase, pair);
    int status = 0;
    auto dialled = co_await unlessStopped(net::DialWs(url, dialOptions_, &status));
    if (!dialled) co_return;
    if (!*dialled) {
      sys::Log("relay data dial: {}",
               maskSecret(dialError(url, dialled->error(), status), settings_.secret));
      co_return;
    }
    std::shared_ptr<net::WsConn> ws = std::move(**dialled);
    Registered registered(*this, ws.get());
    const auto query = net::ParseQuery(rawQuery);
    // Named, as every argument below: GCC 12 destroys temporaries passed to coroutines twice.
    const QueryLookup param = [&query](std::string_view key) {
      return net::QueryValue(query, key);
    };

    if (param("e2e") == "1") {
      ws->SetReadLimit(net::WsConn::kClientReadLimit);
      const FileChannelServer bridge = [&](net::ByteStream& stream) {
        return bridgeClientStream(stream, *env_, label, "");
      };
      co_await asStream(ws, bridge);
      co_return;
    }
    const bool refused = co_await refusePlaintext(*ws, param, label);
    if (!refused && param("kind") == "files") {
      co_await serveFiles(ws, label);
      co_return;
    }
    if (!refused) co_await proxyToSessiond(*ws, param, *env_, label);
    ws->CloseNow();
  }

  // Serves the socket as a byte stream. A stream that was closed keeps the socket until its close
  // handshake is over; otherwise the socket is closed at once.
  static asio::awaitable<void> asStream(const std::shared_ptr<net::WsConn>& ws,
                                        const FileChannelServer& serve) {
    net::WsByteStream stream(ws);
    co_await serve(stream);
    if (!stream.Closing()) ws->CloseNow();
  }

  // The refusals of plaintext clients, in their order; true when one was sent.
  asio::awaitable<bool> refusePlaintext(net::WsConn& ws, const QueryLookup& param,
                                        const std::string& label) {
    if (hostRequireE2E()) {
      sys::Log("{} rejected: require_e2e is on, client is plaintext", label);
      co_await ws.Close(1008, "e2e required");
    } else if (!ipc::TokenEqual(param("token"), env_->session.token)) {
      co_await ws.Close(1008, "unauthorized");
    } else if (hostBlockedByUpdate()) {
      co_await ws.Close(1008, "host_too_low");
    } else {
      co_return false;
    }
    co_return true;
  }

  asio::awaitable<void> serveFiles(const std::shared_ptr<net::WsConn>& ws,
                                   const std::string& label) {
    if (!env_->serveFiles) {
      sys::Log("files: {} no file service on this host", label);
      ws->CloseNow();
      co_return;
    }
    ws->SetReadLimit(net::WsConn::kClientReadLimit);
    const net::error_code ec = co_await ws->Write(net::WsType::binary, kFilesOK);
    if (ec) {
      ws->CloseNow();
      co_return;
    }
    sys::Log("files: channel open  {} (plaintext)", label);
    co_await asStream(ws, env_->serveFiles);
    sys::Log("files: channel close {} (plaintext)", label);
  }

  asio::any_io_executor ex_;
  const RelayAgentSettings settings_;
  const std::shared_ptr<const BridgeEnv> env_;
  RelayAgentOptions options_;
  net::WsDialOptions dialOptions_;
  bool stopped_ = false;
  co::Waker stopWake_;
  int tasks_ = 0;
  co::Waker drainedWake_;
  net::WsConn* control_ = nullptr;
  std::set<net::WsConn*> sockets_;
};

}  // namespace

asio::awaitable<void> runAgent(RelayAgentSettings settings, std::shared_ptr<const BridgeEnv> env,
                               RelayAgentOptions options) {
  auto ex = co_await asio::this_coro::executor;
  auto agent = std::make_shared<Agent>(ex, std::move(settings), std::move(env), std::move(options));
  agent->start();
  // The agent's tasks run on their own; this coroutine only waits to be cancelled.
  co_await asio::this_coro::throw_if_cancelled(false);
  asio::steady_timer never(ex, asio::steady_timer::time_point::max());
  co_await never.async_wait(kAwait);
  co_await asio::this_coro::reset_cancellation_state();
  agent->stop();
  co_await agent->drained();
}

}  // namespace hv::hostd
