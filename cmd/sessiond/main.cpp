// hvsession: the session daemon. Runs shells in pseudo-terminals and serves them on a loopback
// port to the other programs.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "cmd/sessiond/hvnotify.h"
#include "cmd/sessiond/self_hash.h"
#include "cmd/sessiond/server.h"
#include "internal/co/coro.h"
#include "internal/localtoken/localtoken.h"
#include "internal/net/asio_stream.h"
#include "internal/net/listen.h"
#include "internal/session/proc_foreground.h"
#include "internal/session/pty_linux.h"
#include "internal/shells/shells.h"
#include "internal/sys/flags.h"
#include "internal/sys/log.h"
#include "internal/sys/paths.h"
#include "internal/version/version.h"

namespace hv::sessiond {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Pause after a failed accept: running out of descriptors makes accept fail at once, again.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// A connection's send buffer. Loopback TCP grows it to megabytes of output that no attachment
// bound counts, all of which a client must still draw after an interrupt; this much (which the
// kernel doubles) keeps loopback throughput.
constexpr int kSendBuffer = 64 * 1024;

std::string envOr(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// Every session holds a pty master and a process descriptor.
void raiseFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, Server& server, const bool& stopping) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer backoff(ex);
  while (true) {
    auto [ec, socket] = co_await acceptor.async_accept(co::kAwait);
    if (ec) {
      if (stopping) break;
      sys::Log("accept: {}", ec.message());
      backoff.expires_after(kAcceptBackoff);
      co_await backoff.async_wait(co::kAwait);
      continue;
    }
    net::error_code ignored;
    socket.set_option(asio::socket_base::send_buffer_size(kSendBuffer), ignored);
    asio::co_spawn(ex, server.handleConn(std::make_unique<net::TcpStream>(std::move(socket))),
                   asio::detached);
  }
}

int run(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "--hvversion") {
    std::printf("%s\n", version::VersionLine("hvsession", version::kSessionDaemonVersion,
                                             version::kSessionDaemonBuild)
                            .c_str());
    return 0;
  }
  if (!args.empty() && isHookWord(args[0])) {
    delegateToHvnotify(args);
    return 0;
  }
  std::string addr = "127.0.0.1:28079";
  sys::FlagSet flags("hvsession");
  flags.String("addr", &addr, "loopback IPC listen address");
  flags.Parse(args);

  std::string token = envOr("HARVELIN_TOKEN", "");
  if (token.empty()) token = localtoken::LoadOrCreate();
  if (token.empty()) {
    sys::Log("no HARVELIN_TOKEN and could not load a connect token");
    return 1;
  }

  signal(SIGPIPE, SIG_IGN);
  raiseFileLimit();
  asio::io_context io(1);
  auto acceptor = net::Listen(io.get_executor(), addr);
  if (!acceptor) {
    sys::Log("listen: {}", acceptor.error().message());
    return 1;
  }
  const std::string bound = net::EndpointText(acceptor->local_endpoint());

  asio::thread_pool worker(1);
  sys::ProcTable procs;
  session::ProcForeground detector(worker.get_executor(), procs);
  session::RegistryOptions options;
  options.notifyAddr = bound;
  options.notifyExe = sys::SelfExe();
  options.ptyFactory = session::RealPtyFactory(
      {envOr("PATH", "/usr/local/bin:/usr/bin:/bin"), shells::DefaultShell()});
  options.detector = &detector;
  session::Registry registry(io.get_executor(), std::move(options));
  // Sessions are not closed on the way out: the process ends without running destructors.
  Server server(token, registry, selfBinHash, [] { _exit(0); });

  sys::Log("sessiond (pty core, proto v{}) listening on {}", ipc::kProtoVersion, bound);

  bool stopping = false;
  asio::signal_set signals(io, SIGINT, SIGTERM, SIGHUP);
  signals.async_wait([&](const net::error_code& ec, int) {
    if (ec) return;
    stopping = true;
    net::error_code ignored;
    acceptor->close(ignored);
  });
  asio::co_spawn(io, acceptLoop(*acceptor, server, stopping), [](std::exception_ptr) {
    sys::Log("sessiond shutting down");
    _exit(0);
  });
  io.run();
  return 0;
}

}  // namespace
}  // namespace hv::sessiond

int main(int argc, char** argv) {
  return hv::sessiond::run(std::vector<std::string>(argv + 1, argv + argc));
}
