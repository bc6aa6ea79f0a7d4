#include "hostd/join/join.h"

#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "hostd/bridge/client_stream.h"
#include "hostd/control/signin.h"
#include "hostd/control/state.h"
#include "hostd/relay/relay_agent.h"
#include "internal/agenthooks/agenthooks.h"
#include "internal/authkey/authkey.h"
#include "internal/autostart/autostart.h"
#include "internal/co/coro.h"
#include "internal/e2e/host_key.h"
#include "internal/net/asio_stream.h"
#include "internal/p2p/candidates.h"
#include "internal/sys/gotext.h"
#include "internal/sys/log.h"
#include "internal/telemetry/telemetry.h"
#include "internal/uitext/language.h"

namespace hv::hostd {

namespace asio = boost::asio;

HostIdentity hostIdentity() {
  return {.agentNotify = agenthooks::AnyEnabled(),
          .machineId = machineID(),
          .pubKey = e2e::hostPubKeyB64()};
}

std::vector<std::string> lanCandidates(std::string_view listenAddr) {
  std::string host, port;
  if (!net::SplitHostPort(listenAddr, &host, &port) || port.empty()) port = "8080";
  int n = 0;
  try {
    n = std::stoi(port);
  } catch (const std::exception&) {
    n = 0;
  }
  return p2p::LocalCandidates(n);
}

struct HostJoin::Run {
  std::string key;
  std::shared_ptr<AgentContext> ctx;
  std::shared_ptr<HostRemoteConfig> rc;
  std::shared_ptr<const ControldClient> cc;
  std::string name;
  std::string savedID;  // the host id of an earlier registration
  std::string hostID;
};

namespace {

asio::awaitable<void> underContext(std::shared_ptr<AgentContext> ctx, asio::awaitable<void> task) {
  co_await ctx->Unless(std::move(task));
}

// Starts `task` in its own coroutine; it is cancelled when the context ends.
void spawnUnder(const std::shared_ptr<AgentContext>& ctx, asio::awaitable<void> task) {
  asio::co_spawn(ctx->executor(), underContext(ctx, std::move(task)), asio::detached);
}

bool noP2P() {
  const char* v = std::getenv(kNoP2PEnv);
  return v && *v;
}

std::string text(std::string_view s) {
  return std::string(s);
}

}  // namespace

HostJoin::HostJoin(JoinEnv env) : env_(std::move(env)) {
  if (!env_.track) {
    env_.track = [](std::string_view name, boost::json::object props) {
      telemetry::Track(name, std::move(props));
    };
  }
  if (!env_.identity) env_.identity = hostIdentity;
  if (!env_.signalState) env_.signalState = std::make_shared<SignalState>();
}

asio::awaitable<void> HostJoin::join(std::string key) {
  std::shared_ptr<HostJoin> self = shared_from_this();
  return joinAs(std::move(self), std::move(key), false);
}

asio::awaitable<void> HostJoin::rejoin(std::string key) {
  std::shared_ptr<HostJoin> self = shared_from_this();
  return joinAs(std::move(self), std::move(key), true);
}

asio::awaitable<void> HostJoin::joinAs(std::shared_ptr<HostJoin> self, std::string key,
                                       bool replace) {
  if (replace) {
    if (auto cancel = self->env_.session->stopAgent()) cancel();
  }
  co_await self->run(std::move(key));
}

asio::awaitable<void> HostJoin::run(std::string key) {
  HostControld& s = *env_.session;
  const HostControld::Settings& settings = s.settings();
  Run run;
  run.key = key;
  run.ctx = std::make_shared<AgentContext>(env_.io);
  if (!s.startAgent([ctx = run.ctx] { ctx->Cancel(); })) co_return;
  s.setStatus(text(uitext::T().StatusSigningIn), false);

  run.rc = std::make_shared<HostRemoteConfig>(settings.base, key,
                                              net::HttpClient(env_.timings.httpTimeout, env_.tls));
  // Plain statements, as in every coroutine here: GCC 12 miscompiles some co_awaits inside an
  // if's condition.
  const bool fetched = co_await run.ctx->Unless(run.rc->refresh());
  if (!fetched) co_return;
  s.setRemoteConfig(run.rc);
  setActiveHostRC(run.rc);

  if (settings.spawnSessiond && env_.startDaemon) {
    const bool ensured = co_await run.ctx->Unless(env_.startDaemon());
    if (!ensured) co_return;
  }
  run.cc = std::make_shared<ControldClient>(settings.base, key,
                                            net::HttpClient(env_.timings.httpTimeout, env_.tls));
  // Named closures, as below: GCC 12 copies a closure that is a temporary of a co_await
  // expression bit by bit, which breaks the strings it holds.
  auto readState = [&s] {
    std::string name = s.name();
    if (name.empty()) name = effectiveHostName();
    std::string path = statePath("host-id.txt");
    std::string saved = readHostID(path);
    return std::tuple(std::move(name), std::move(path), std::move(saved));
  };
  std::string idPath;
  std::tie(run.name, idPath, run.savedID) = co_await co::OnPool(env_.pool, readState);

  auto reg = co_await registerUntilDone(run);
  if (!reg) co_return;
  run.hostID = reg->hostID;
  auto saveID = [idPath, id = run.hostID] {
    writeStateFile(idPath, id);
    return 0;
  };
  co_await co::OnPool(env_.pool, std::move(saveID));
  e2e::setE2EIdentity(run.hostID);
  telemetry::SetDeviceID(run.hostID);
  env_.track("host_online", {{"first", run.savedID.empty() ? 1 : 0}});
  s.setJoined(run.cc, run.hostID, run.name);
  sys::Log("controld: registered as {} hostId={} relay={}", sys::GoQuote(run.name), run.hostID,
           reg->relay);

  auto migrateHooks = [bin = env_.notifyBin] {
    if (!agenthooks::AnyEnabled()) return 0;
    if (auto ec = agenthooks::SetAllEnabled(true, bin)) {
      sys::Log("controld: agent-hook migration to hvnotify: {}", ec.message());
    }
    return 0;
  };
  co_await co::OnPool(env_.pool, std::move(migrateHooks));
  // Start on boot: on by default once per installation, then as the user last chose.
  auto startOnBoot = [] {
    autostart::applyDefaultAutostartOnce();
    autostart::reconcileAutostartPref();
    return 0;
  };
  co_await co::OnPool(env_.pool, std::move(startOnBoot));
  co_await startAgentTasks(run, *reg);
  co_await heartbeatLoop(run);
}

asio::awaitable<std::optional<Registration>> HostJoin::registerUntilDone(Run& run) {
  HostControld& s = *env_.session;
  const HostIdentity identity = co_await co::OnPool(env_.pool, env_.identity);
  bool reported = false;
  for (;;) {
    if (run.ctx->Ended()) co_return std::nullopt;
    auto reg = co_await run.ctx->Unless(
        run.cc->registerSelf(run.name, run.savedID, s.settings().token, identity));
    if (!reg) co_return std::nullopt;
    if (*reg) co_return std::move(**reg);
    const std::string err = reg->error().text;
    if (!reported) {
      reported = true;
      env_.track("err", {{"kind", "register"}});
    }
    s.setStatus(text(uitext::T().StatusOfflinePrefix) + friendlyErr(err), false);
    sys::Log("controld: register failed: {} (retry in 5s)", err);
    if (rejoinOnChangedKey(run, err)) co_return std::nullopt;
    const bool waited = co_await run.ctx->Sleep(env_.timings.registerRetry);
    if (!waited) co_return std::nullopt;
  }
}

bool HostJoin::rejoinOnChangedKey(const Run& run, std::string_view error) {
  if (refusalOf(error) != Refusal::unauthorized) return false;
  std::string onDisk = authkey::readFile();
  if (onDisk.empty() || onDisk == run.key) return false;
  sys::Log("controld: access key changed on disk \u2014 re-joining with the fresh key");
  std::shared_ptr<HostJoin> self = shared_from_this();
  asio::co_spawn(env_.io, joinAs(std::move(self), std::move(onDisk), true), asio::detached);
  return true;
}

asio::awaitable<void> HostJoin::startAgentTasks(Run& run, const Registration& reg) {
  auto self = shared_from_this();
  HostControld& s = *env_.session;
  const HostControld::Settings& settings = s.settings();
  const auto& ctx = run.ctx;

  asio::awaitable<void> identity = [](std::shared_ptr<HostJoin> self,
                                      std::shared_ptr<const ControldClient> cc,
                                      std::shared_ptr<AgentContext> ctx) -> asio::awaitable<void> {
    auto info = co_await ctx->Unless(cc->accountIdentity());
    if (!info) co_return;
    if (!info->userId.empty()) telemetry::SetUserID(info->userId);
    if (!info->email.empty()) self->env_.session->setAccount(info->email);
  }(self, run.cc, ctx);
  spawnUnder(ctx, std::move(identity));

  if (!reg.relay.empty()) {
    RelayAgentSettings relay{
        .relayBase = reg.relay, .hostID = run.hostID, .secret = reg.agentSecret};
    RelayAgentOptions options;
    spawnUnder(ctx, runAgent(std::move(relay), env_.bridge, std::move(options)));
  }

  if (noP2P()) {
    sys::Log("controld: P2P disabled (HARVELIN_NO_P2P) \u2014 clients will use the relay");
  } else {
    SignalingSettings signaling{
        .base = settings.base, .key = run.key, .hostID = run.hostID, .tls = env_.tls};
    auto services = std::make_shared<SignalServices>();
    services->token = settings.token;
    services->sessiondAddr = settings.sessiondAddr;
    services->pool = env_.pool;
    services->files = env_.files;
    services->offer = [self](std::vector<std::string> client) {
      return self->serveOffer(std::move(client));
    };
    services->notifyBin = env_.notifyBin;
    std::shared_ptr<const SignalServices> served = std::move(services);
    spawnUnder(ctx, runSignaling(ctx, std::move(signaling), env_.signalState, std::move(served),
                                 env_.timings.signaling));
    // The process's one server: the first join starts it, later ones find it running.
    (void)co_await directServer();
  }

  s.setStatus(text(uitext::T().StatusOnline), true);

  ReportSources sources{.sessiondAddr = settings.sessiondAddr,
                        .token = settings.token,
                        .pool = env_.pool,
                        .mirroring = env_.mirroring};
  spawnUnder(ctx,
             reportSessionsLoop(ctx, run.cc, run.hostID, std::move(sources), env_.timings.reports));
  if (settings.spawnSessiond && env_.push) {
    env_.push->start(env_.io, settings.sessiondAddr, settings.token, env_.session,
                     env_.timings.push);
  }
  spawnUnder(ctx, run.rc->run(env_.timings.configRefresh));
}

StreamBridge HostJoin::streamBridge() const {
  return [env = env_.bridge](net::ByteStream& stream, std::string label, std::string peer,
                             std::function<void()> authorized) {
    return bridgeClientStream(stream, *env, std::move(label), std::move(peer),
                              std::move(authorized));
  };
}

asio::awaitable<std::shared_ptr<DirectServer>> HostJoin::directServer() {
  DirectServerConfig config = env_.directConfig;
  config.bridge = streamBridge();
  co_return co_await env_.direct->getP2PServer(env_.io, std::move(config));
}

asio::awaitable<std::vector<std::string>> HostJoin::serveOffer(std::vector<std::string> client) {
  std::vector<std::string> host;
  if (env_.direct) {
    auto srv = co_await directServer();
    host = co_await srv->serveOffer(client);
  }
  if (!host.empty()) co_return host;
  P2PServeConfig perOffer{.bridge = streamBridge(),
                          .reflexive = env_.reflexive,
                          .setup = env_.timings.offerSetup,
                          .punch = env_.timings.offerPunch};
  co_return co_await startP2PServe(std::move(client), std::move(perOffer));
}

asio::awaitable<void> HostJoin::heartbeatLoop(Run& run) {
  HostControld& s = *env_.session;
  const std::string listenAddr = s.settings().listenAddr;
  int refusals = 0;
  bool expired = false;
  for (;;) {
    DirectInfo direct;
    if (auto srv = env_.direct ? env_.direct->current() : nullptr) {
      DirectStatus st = srv->directStatus();
      direct = {st.port, st.word};
    }
    auto hb =
        co_await run.ctx->Unless(run.cc->heartbeat(run.hostID, lanCandidates(listenAddr), direct));
    if (!hb) co_return;
    if (*hb) {
      // Also after a failure of another kind in between: an accepted key is online again.
      if (expired) s.setStatus(text(uitext::T().StatusOnline), true);
      expired = false;
      env_.signalState->reconcile(**hb, env_.timings.signaling.zombieAfter);
      refusals = 0;
    } else {
      const std::string err = hb->error().text;
      sys::Log("controld: heartbeat: {}", err);
      if (refusalOf(err) != Refusal::unauthorized) {
        refusals = 0;
      } else {
        if (rejoinOnChangedKey(run, err)) co_return;
        if (refusals == 3) {
          s.setStatus(text(uitext::T().StatusAuthExpired), false);
          expired = true;
        }
        ++refusals;
      }
    }
    const bool waited = co_await run.ctx->Sleep(env_.timings.heartbeat);
    if (!waited) co_return;
  }
}

}  // namespace hv::hostd
