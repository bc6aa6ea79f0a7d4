// hvhostd: the host agent. Start-up order: version flag, attach worker, log, flags, connect token,
// telemetry, the session daemon (local mode), the front listener, the control-service session
// and single-instance lock (control-service mode), signals, then the tray on the main thread.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "hostd/bridge/attach_worker.h"
#include "hostd/bridge/ws_route.h"
#include "hostd/control/controld.h"
#include "hostd/control/signin.h"
#include "hostd/control/state.h"
#include "hostd/daemon/fgwatch.h"
#include "hostd/daemon/sessiond_client.h"
#include "hostd/daemon/supervise.h"
#include "hostd/front/front_http.h"
#include "hostd/front/local_control.h"
#include "hostd/tray/tray.h"
#include "internal/co/coro.h"
#include "internal/fgdetect/fgdetect.h"
#include "internal/hvlauncher/hvlauncher.h"
#include "internal/localtoken/localtoken.h"
#include "internal/net/asio_stream.h"
#include "internal/sys/flags.h"
#include "internal/sys/log.h"
#include "internal/sys/paths.h"
#include "internal/sys/proc_table.h"
#include "internal/telemetry/telemetry.h"
#include "internal/uitext/language.h"
#include "internal/version/version.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr auto kFrontShutdown = std::chrono::seconds(5);

struct flagValues {
  std::string addr = "0.0.0.0:0";
  std::string sessiond = "127.0.0.1:28079";
  std::string web = "./web";
  bool spawnSessiond = true;
  std::string relay;
  std::string hostID;
  std::string controld = HV_CONTROLD_URL;
  std::string name;
};

flagValues parseFlags(int argc, char** argv) {
  flagValues f;
  sys::FlagSet fs("hvhostd");
  fs.String("addr", &f.addr,
            "HTTP listen address (default :0 = an OS-assigned random high port; clients learn it "
            "from the control plane)");
  fs.String("sessiond", &f.sessiond, "sessiond IPC address");
  fs.String("web", &f.web, "Static files directory (test client)");
  fs.Bool("spawn-sessiond", &f.spawnSessiond, "auto-start sessiond if not reachable");
  fs.String("relay", &f.relay,
            "relay base URL (e.g. wss://relay.harvelin.example) — enables reverse-tunnel agent "
            "mode");
  fs.String("host-id", &f.hostID, "this host's id on the relay (required with -relay)");
  fs.String("controld", &f.controld,
            "control-plane base URL — auto-registers this host and heartbeats LAN candidates; "
            "empty disables control-plane mode");
  fs.String("name", &f.name, "host display name for the control plane (default: hostname)");
  std::vector<std::string> args(argv + 1, argv + argc);
  fs.Parse(args);
  return f;
}

[[noreturn]] void fatal(std::string text) {
  sys::LogLine(text);
  std::_Exit(1);
}

void openLog() {
  int fd = open(hostLogPath("host.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) sys::SetLogFd(fd);
}

std::string connectToken() {
  const char* env = std::getenv("HARVELIN_TOKEN");
  std::string token = env && *env ? env : loadOrCreateConnToken();
  setenv("HARVELIN_TOKEN", token.c_str(), 1);
  return token;
}

// Runs `task` on the io thread and waits for it on this one.
template <typename T>
T await(asio::io_context& io, asio::awaitable<T> task) {
  return asio::co_spawn(io, std::move(task), asio::use_future).get();
}

boost::system::error_code bindListener(tcp::acceptor& acceptor, const std::string& address) {
  std::string host, port;
  if (!net::SplitHostPort(address, &host, &port)) return asio::error::invalid_argument;
  boost::system::error_code ec;
  tcp::resolver resolver(acceptor.get_executor());
  auto results = resolver.resolve(host.empty() ? "0.0.0.0" : host, port,
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec) return ec;
  for (const auto& entry : results) {
    tcp::acceptor candidate(acceptor.get_executor());
    candidate.open(entry.endpoint().protocol(), ec);
    if (!ec) candidate.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) candidate.bind(entry.endpoint(), ec);
    if (!ec) candidate.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
      acceptor = std::move(candidate);
      return {};
    }
  }
  return ec ? ec : asio::error::host_not_found;
}

asio::awaitable<std::string> detectOnPool(asio::any_io_executor pool,
                                          std::shared_ptr<sys::ProcTable> table, int pid) {
  auto detect = [table, pid] { return fgdetect::Detect(*table, pid); };
  co_return co_await co::OnPool(pool, std::move(detect));
}

int run(int argc, char** argv) {
  version::PrintIfVersionFlag("hvhostd", argc, argv);
  maybeRunAttachConsole(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  // Secrets leave the environment before anything can start a child.
  envSecrets secrets = takeEnvSecrets();
  openLog();
  const flagValues flags = parseFlags(argc, argv);
  const std::string token = connectToken();

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread ioThread([&io] { io.run(); });
  ioThread.detach();
  asio::thread_pool pool(4);

  const std::string configDir = sys::ConfigDir();
  telemetry::Init(io.get_executor(),
                  {.platform = "host",
                   .build = version::kBuild,
                   .spillFolder = configDir.empty() ? "" : configDir + "/harvelin"});
  telemetry::Track("app_open");

  auto supervisor = std::make_shared<sessiondSupervisor>(flags.sessiond, token, sys::SelfExe(),
                                                         pool.get_executor());
  auto procTable = std::make_shared<sys::ProcTable>();
  if (flags.controld.empty() && flags.spawnSessiond) {
    await(io, supervisor->ensureSessiond());
    supervisor->startStaleDaemonWatcher(io.get_executor());
    auto poolEx = pool.get_executor();
    startForegroundWatcher(io.get_executor(), flags.sessiond, token, [poolEx, procTable](int pid) {
      return detectOnPool(poolEx, procTable, pid);
    });
  }

  auto front = makeFrontServer({.token = token,
                                .sessiondAddr = flags.sessiond,
                                .webRoot = flags.web,
                                .pool = pool.get_executor()});
  bridgeEnv bridge;
  bridge.session = {.token = token, .sessiondAddr = flags.sessiond, .pool = pool.get_executor()};
  bridge.attach.pool = pool.get_executor();
  handleWs(*front, std::move(bridge));
  tcp::acceptor frontListener(io);
  if (auto ec = bindListener(frontListener, flags.addr)) {
    fatal(fmt::format("listen {}: {}", flags.addr, ec.message()));
  }
  const std::string advertised = "0.0.0.0:" + std::to_string(frontListener.local_endpoint().port());

  std::shared_ptr<hostControld> session;
  tcp::acceptor controlListener(io);
  if (!flags.controld.empty()) {
    keySearch found = await(io, savedOrEnvKey(flags.controld, secrets));
    if (found.needLogin) {
      if (auto r = hvlauncher::StartLoginHandoff(); !r) {
        sys::Log("login hand-off: {}", r.error().text);
      }
      std::_Exit(0);
    }
    session = std::make_shared<hostControld>();
    session->base = flags.controld;
    while (session->base.ends_with('/')) session->base.pop_back();
    session->name = flags.name;
    session->listenAddr = advertised;
    session->token = token;
    session->sessiondAddr = flags.sessiond;
    session->spawnSessiond = flags.spawnSessiond;
    session->status = std::string(uitext::T().StatusNotSignedIn);
    if (bindListener(controlListener, localtoken::ControlAddr())) {
      sys::Log(
          "controld: another Harvelin host is already running (control port {} busy) — exiting",
          localtoken::ControlAddr());
      std::_Exit(0);
    }
    // The join of a signed-in session attaches here.
    joinFn join = [](std::string) -> asio::awaitable<void> { co_return; };
    auto flow =
        std::make_shared<signInFlow>(session, std::move(secrets), std::move(join),
                                     io.get_executor(), pool.get_executor(), sys::SelfExe());
    auto control = makeLocalControlServer(token, flow);
    asio::co_spawn(io, flow->start(), asio::detached);
    asio::co_spawn(
        io,
        [control, &controlListener]() -> asio::awaitable<void> {
          (void)co_await control->Serve(controlListener);
        },
        asio::detached);
  } else if (!flags.relay.empty()) {
    if (flags.hostID.empty()) fatal("-host-id is required with -relay");
  }

  asio::co_spawn(
      io,
      [front, &frontListener, advertised, sessiond = flags.sessiond]() -> asio::awaitable<void> {
        sys::Log("harvelin (front) listening on http://{}  sessiond={}", advertised, sessiond);
        if (auto ec = co_await front->Serve(frontListener)) fatal("serve: " + ec.message());
      },
      asio::detached);

  std::unique_ptr<trayHost> tray = makeHeadlessTray();
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec) return;
    asio::co_spawn(
        io,
        [front, &tray]() -> asio::awaitable<void> {
          co_await front->Shutdown(kFrontShutdown);
          tray->requestClose();
        },
        asio::detached);
  });

  tray->run();
  sys::Log("tray exited; front shutting down");
  await(io, sendShutdown(flags.sessiond, token));
  await(io, front->Shutdown(kFrontShutdown));
  std::_Exit(0);
}

}  // namespace
}  // namespace hv::hostd

int main(int argc, char** argv) {
  return hv::hostd::run(argc, argv);
}
