#include "hostd/host_agent.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/signal_set.hpp>

#include "hostd/bridge/ws_route.h"
#include "hostd/control/remoteconfig.h"
#include "hostd/control/state.h"
#include "hostd/daemon/fgwatch.h"
#include "hostd/daemon/sessiond_client.h"
#include "hostd/front/front_http.h"
#include "hostd/front/local_control.h"
#include "hostd/join/join.h"
#include "hostd/relay/relay_agent.h"
#include "internal/co/coro.h"
#include "internal/fgdetect/fgdetect.h"
#include "internal/hvlauncher/hvlauncher.h"
#include "internal/localtoken/localtoken.h"
#include "internal/net/listen.h"
#include "internal/sys/log.h"
#include "internal/sys/paths.h"
#include "internal/sys/proc_table.h"
#include "internal/telemetry/telemetry.h"
#include "internal/uitext/language.h"
#include "internal/version/version.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;

constexpr auto kFrontShutdown = std::chrono::seconds(5);

[[noreturn]] void fatal(std::string text) {
  sys::LogLine(text);
  std::_Exit(1);
}

}  // namespace

HostAgent::HostAgent(HostFlags flags, std::string token, EnvSecrets secrets)
    : flags_(std::move(flags)), token_(std::move(token)), secrets_(std::move(secrets)) {}

void HostAgent::Run() {
  auto work = asio::make_work_guard(io_);
  std::thread([this] { io_.run(); }).detach();

  // With a control service, usage events wait for its configuration's consent.
  if (!flags_.controld.empty()) telemetry::SetEnabled(hostAnalyticsEnabled);
  const std::string configDir = sys::ConfigDir();
  telemetry::Init(io_.get_executor(),
                  {.platform = "host",
                   .build = version::kBuild,
                   .spillFolder = configDir.empty() ? "" : configDir + "/harvelin"});
  telemetry::Track("app_open");

  if (flags_.controld.empty() && flags_.spawnSessiond) {
    co::BlockOn(io_.get_executor(), ensureDaemonAndWatchers());
  }
  startFront();
  if (!flags_.controld.empty()) {
    runControlService();
  } else if (!flags_.relay.empty()) {
    runRelayOnly();
  } else {
    runLocal();
  }
  // Stop signals are handled before the front listener announces itself.
  tray_ = makeTray(trayConfig());
  stopOnSignals();
  serveFront();
  tray_->run();
  sys::Log("tray exited; front shutting down");
  co::BlockOn(io_.get_executor(), sendShutdown(flags_.sessiond, token_));
  co::BlockOn(io_.get_executor(), front_->Shutdown(kFrontShutdown));
  // A router mapping of the direct port is removed (at most 5 s).
  if (auto direct = direct_.current()) co::BlockOn(io_.get_executor(), direct->Shutdown());
  std::_Exit(0);
}

asio::awaitable<void> HostAgent::ensureDaemonAndWatchers() {
  const bool first = !supervisor_;
  if (first) {
    supervisor_ = std::make_unique<SessiondSupervisor>(flags_.sessiond, token_, sys::SelfExe(),
                                                       pool_.get_executor());
  }
  co_await supervisor_->ensureSessiond();
  if (!first) co_return;
  supervisor_->startStaleDaemonWatcher(io_.get_executor());
  auto procTable = std::make_shared<sys::ProcTable>();
  auto detect = [pool = pool_.get_executor(), procTable](int pid) {
    return co::OnPool(pool, [procTable, pid] { return fgdetect::Detect(*procTable, pid); });
  };
  startForegroundWatcher(io_.get_executor(), flags_.sessiond, token_, std::move(detect));
}

void HostAgent::startFront() {
  front_ = makeFrontServer({.token = token_,
                            .sessiondAddr = flags_.sessiond,
                            .webRoot = flags_.web,
                            .pool = pool_.get_executor()});
  files_ = std::make_shared<files::Service>(
      pool_.get_executor(), files::Options{.drives = files::DriveMap::FromEnvironment()});
  BridgeEnv bridge;
  bridge.session = {.token = token_, .sessiondAddr = flags_.sessiond, .pool = pool_.get_executor()};
  bridge.attach.pool = pool_.get_executor();
  bridge.attach.start = consoleStarter();
  bridge.serveFiles = [files = files_](net::ByteStream& rw) { return files->ServeChannel(rw); };
  peerServices_ = std::make_unique<PeerServices>(io_.get_executor(), sys::SelfExe());
  bridge.adb = peerServices_->adbEnv();
  bridge_ = std::make_shared<const BridgeEnv>(bridge);
  handleWs(*front_, std::move(bridge));
  auto listener = net::Listen(io_.get_executor(), flags_.addr);
  if (!listener) fatal(fmt::format("listen {}: {}", flags_.addr, listener.error().message()));
  frontListener_ = std::move(*listener);
  advertised_ = "0.0.0.0:" + std::to_string(frontListener_.local_endpoint().port());
}

void HostAgent::runRelayOnly() {
  if (flags_.hostID.empty()) fatal("-host-id is required with -relay");
  RelayAgentSettings relay{
      .relayBase = flags_.relay, .hostID = flags_.hostID, .secret = secrets_.agentSecret};
  // Never cancelled: the agent runs as long as the process.
  asio::co_spawn(io_, runAgent(std::move(relay), bridge_), asio::detached);
}

void HostAgent::runControlService() {
  KeySearch found = co::BlockOn(io_.get_executor(), savedOrEnvKey(flags_.controld, secrets_));
  if (found.needLogin) {
    if (auto r = hvlauncher::StartLoginHandoff(); !r) {
      sys::Log("login hand-off: {}", r.error().text);
    }
    std::_Exit(0);
  }
  HostControld::Settings settings{.base = flags_.controld,
                                  .listenAddr = advertised_,
                                  .token = token_,
                                  .sessiondAddr = flags_.sessiond,
                                  .spawnSessiond = flags_.spawnSessiond};
  while (settings.base.ends_with('/')) settings.base.pop_back();
  session_ = std::make_shared<HostControld>(std::move(settings), flags_.name,
                                            std::string(uitext::T().StatusNotSignedIn));
  auto listener = net::Listen(io_.get_executor(), localtoken::ControlAddr());
  if (!listener) {
    sys::Log("controld: another Harvelin host is already running (control port {} busy) — exiting",
             localtoken::ControlAddr());
    std::_Exit(0);
  }
  controlListener_ = std::move(*listener);

  JoinEnv env{.session = session_, .io = io_.get_executor(), .pool = pool_.get_executor()};
  env.startDaemon = [this] { return ensureDaemonAndWatchers(); };
  env.bridge = bridge_;
  env.files = files_;
  env.direct = &direct_;
  env.reflexive = {flags_.reflexive1, flags_.reflexive2};
  env.directConfig.reflexive = env.reflexive;
  env.directConfig.portFile = statePath(kDirectPortFile);
  env.directConfig.pool = pool_.get_executor();
  env.directConfig.peers = peerServices_->peerConnHooks();
  env.directConfig.portMap = portmap::Options{.pool = pool_.get_executor()};
  env.push = &push_;
  env.notifyBin = hvnotifyBinPath();
  env.mirroring = liveMirroring;
  auto hostJoin = std::make_shared<HostJoin>(std::move(env));
  JoinFn join = [hostJoin](std::string key) { return hostJoin->join(std::move(key)); };
  JoinFn rejoin = [hostJoin](std::string key) { return hostJoin->rejoin(std::move(key)); };
  auto flow = std::make_shared<SignInFlow>(session_, std::move(secrets_), std::move(join),
                                           std::move(rejoin), io_.get_executor(),
                                           pool_.get_executor(), sys::SelfExe());
  flow_ = flow;
  auto control = makeLocalControlServer(token_, flow);
  peerServices_->registerRoutes(*control, token_);
  asio::co_spawn(io_, flow->start(), asio::detached);
  asio::co_spawn(
      io_,
      [control, this]() -> asio::awaitable<void> {
        (void)co_await control->Serve(controlListener_);
      },
      asio::detached);
}

TrayConfig HostAgent::trayConfig() {
  // The sign-in flow's state belongs to the io thread; the tray's workers call into it there.
  auto onIo = [this](void (SignInFlow::*fn)()) -> std::function<void()> {
    if (!flow_) return {};
    return [ex = io_.get_executor(), flow = flow_, fn] {
      co::BlockOn(
          ex,
          [](std::shared_ptr<SignInFlow> f, void (SignInFlow::*call)()) -> asio::awaitable<void> {
            ((*f).*call)();
            co_return;
          }(flow, fn));
    };
  };
  return {.sessiondAddr = flags_.sessiond,
          .token = token_,
          .controller = session_,
          .loginInteractive = onIo(&SignInFlow::loginInteractive),
          .logout = onIo(&SignInFlow::logout),
          .io = io_.get_executor(),
          .defaultBase = HV_CONTROLD_URL};
}

void HostAgent::serveFront() {
  asio::co_spawn(
      io_,
      [this]() -> asio::awaitable<void> {
        sys::Log("harvelin (front) listening on http://{}  sessiond={}", advertised_,
                 flags_.sessiond);
        auto ec = co_await front_->Serve(frontListener_);
        if (ec) fatal("serve: " + ec.message());
      },
      asio::detached);
}

void HostAgent::stopOnSignals() {
  auto signals = std::make_shared<asio::signal_set>(io_, SIGINT, SIGTERM);
  signals->async_wait([this, signals](const boost::system::error_code& ec, int signal) {
    if (ec) return;
    sys::Log("stopping: {}", ::strsignal(signal));
    asio::co_spawn(
        io_,
        [this]() -> asio::awaitable<void> {
          co_await front_->Shutdown(kFrontShutdown);
          tray_->requestClose();
        },
        asio::detached);
  });
}

}  // namespace hv::hostd
