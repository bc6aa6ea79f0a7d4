// files_serve: the file service on loopback TCP, for tests, benchmarks and people. Every
// connection to --listen is one file channel (frames from the first byte); every connection to
// --ops-listen carries folder operations as JSON lines. Runs until SIGTERM or SIGINT.
#include <signal.h>

#include <functional>
#include <list>
#include <set>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "cmd/files_serve/ops.h"
#include "internal/co/coro.h"
#include "internal/files/service.h"
#include "internal/net/asio_stream.h"
#include "internal/net/http_client.h"
#include "internal/net/listen.h"
#include "internal/sys/flags.h"
#include "internal/sys/log.h"

namespace hv::files_serve {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr int kDiskThreads = 4;
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

// The listeners and the connections being served; on a signal every one is closed at once.
class Listeners {
 public:
  using Serve = std::function<asio::awaitable<void>(net::ByteStream&)>;
  explicit Listeners(asio::io_context& io) : io_(io) {}

  // Listens on the loopback address `address` and serves each connection with `serve`; false
  // (and a log line) when that cannot be done.
  bool Add(const std::string& address, std::string_view what, Serve serve) {
    std::string host, port;
    if (!net::SplitHostPort(address, &host, &port) || !net::IsLoopbackHost(host)) {
      sys::Log("files_serve: {} {}: only loopback addresses are served", what, address);
      return false;
    }
    auto acceptor = net::Listen(io_.get_executor(), address);
    if (!acceptor) {
      sys::Log("files_serve: {} {}: {}", what, address, acceptor.error().message());
      return false;
    }
    sys::Log("files_serve: {} on {}", what, net::EndpointText(acceptor->local_endpoint()));
    acceptors_.push_back(std::move(*acceptor));
    asio::co_spawn(io_, acceptLoop(acceptors_.back(), std::move(serve)), asio::detached);
    return true;
  }

  // No new connections; every open one is closed.
  void Close() {
    for (auto& a : acceptors_) a.close();
    for (net::ByteStream* s : live_) s->Close();
  }

 private:
  asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, Serve serve) {
    asio::steady_timer backoff(io_);
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(co::kAwait);
      if (ec) {
        if (!acceptor.is_open()) co_return;
        // Out of descriptors, most likely: accept would fail again at once.
        backoff.expires_after(kAcceptBackoff);
        co_await backoff.async_wait(co::kAwait);
        continue;
      }
      asio::co_spawn(io_, serveConn(std::make_unique<net::TcpStream>(std::move(socket)), serve),
                     asio::detached);
    }
  }

  asio::awaitable<void> serveConn(std::unique_ptr<net::TcpStream> conn, Serve serve) {
    live_.insert(conn.get());
    co_await serve(*conn);
    live_.erase(conn.get());
  }

  asio::io_context& io_;
  std::list<tcp::acceptor> acceptors_;  // the accept loops hold references to the elements
  std::set<net::ByteStream*> live_;
};

int run(const std::vector<std::string>& args) {
  std::string root = "home", listen, opsListen;
  sys::FlagSet flags("files_serve");
  flags.String("root", &root, "root that must be available at start (home or computer)");
  flags.String("listen", &listen, "loopback address for file channels (host:port)");
  flags.String("ops-listen", &opsListen, "loopback address for folder operations (host:port)");
  flags.Parse(args);
  if (listen.empty() && opsListen.empty()) {
    sys::Log("files_serve: give -listen, -ops-listen or both");
    return 2;
  }

  signal(SIGPIPE, SIG_IGN);
  asio::thread_pool disk(kDiskThreads);
  files::Service svc(disk.get_executor(), {.drives = files::DriveMap::FromEnvironment()});
  if (auto st = svc.StatPath(root, ""); !st) {
    sys::Log("files_serve: root {}: {}", root, st.error().message());
    return 1;
  }

  asio::io_context io(1);
  Listeners listeners(io);
  if (!listen.empty() && !listeners.Add(listen, "channels", [&svc](net::ByteStream& s) {
        return svc.ServeChannel(s);
      })) {
    return 1;
  }
  if (!opsListen.empty() &&
      !listeners.Add(opsListen, "ops", [&svc, ex = disk.get_executor()](net::ByteStream& s) {
        return serveOps(svc, ex, s);
      })) {
    return 1;
  }

  // On a signal: no new connections, every open one closed (uploads in flight remove their
  // partial files); the process ends when they have all finished.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec) return;
    sys::Log("files_serve: shutting down");
    listeners.Close();
  });
  io.run();
  disk.join();
  return 0;
}

}  // namespace
}  // namespace hv::files_serve

int main(int argc, char** argv) {
  return hv::files_serve::run(std::vector<std::string>(argv + 1, argv + argc));
}
