// The host side of the port-mapping rig, run inside the host's namespace:
//   portmap_peer map <port> [renew seconds]   the mapping task as the agent runs it
//   portmap_peer natpmp <gateway> <port>      NAT-PMP alone
//   portmap_peer pcp-nonce <gateway> <lan> <port>
//                                             a PCP mapping, a deletion with a fresh nonce, then
//                                             (at SIGTERM) the deletion with the mapping's nonce
// Log lines go to standard error, progress lines to standard output:
//   "ON-MAPPED", "ENDED" (the task ended by itself), "MAPPED <method> <wan>", "NO MAPPING",
//   "FRESH-NONCE-DELETE ok|refused", "NONCE-DELETE ok|refused", "STOPPED", "STOP TIMED OUT".
// Every mode that holds a mapping releases it at SIGTERM or SIGINT, then exits 0.
#include <csignal>
#include <cstdio>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>

#include "hostd/portmap/natpmp.h"
#include "hostd/portmap/pcp.h"
#include "hostd/portmap/portmap.h"
#include "internal/co/coro.h"

namespace hv::portmap {
namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The rig's stop request. The set is made once for the whole run: the signal may arrive twice
// (from `timeout`, to the peer and to its process group), and the second must not find the
// default action back in place.
asio::awaitable<void> untilSignal(asio::signal_set& signals) {
  co_await signals.async_wait(co::kAwait);
}

asio::awaitable<int> mapTask(asio::signal_set& signals, asio::thread_pool& pool, std::uint16_t port,
                             int renewSeconds) {
  using namespace asio::experimental::awaitable_operators;
  Options o;
  o.pool = pool.get_executor();
  if (renewSeconds > 0) o.timings.renewEvery = std::chrono::seconds(renewSeconds);
  auto onMapped = [] { say("ON-MAPPED"); };
  auto pm = startPortMap(co_await asio::this_coro::executor, port, onMapped, std::move(o));
  auto ended = co_await (pm->waitStopped(std::chrono::hours(24)) || untilSignal(signals));
  if (ended.index() == 0) {
    say("ENDED");
    co_return 0;
  }
  pm->stop();
  say(co_await pm->waitStopped(kShutdownWait) ? "STOPPED" : "STOP TIMED OUT");
  co_return 0;
}

asio::awaitable<int> natpmpOnly(asio::signal_set& signals, std::string gateway,
                                std::uint16_t port) {
  const Timings t;
  auto m = co_await tryNATPMP(gateway, port, t.exchange);
  if (!m) {
    say("NO MAPPING");
    co_return 1;
  }
  say("MAPPED " + m->name + " " + m->wanIP);
  co_await untilSignal(signals);
  co_await m->remove();
  say("STOPPED");
  co_return 0;
}

asio::awaitable<int> pcpNonceCase(asio::signal_set& signals, std::string gateway, std::string lan,
                                  std::uint16_t port) {
  const auto gw = asio::ip::make_address(gateway), client = asio::ip::make_address(lan);
  const Timings t;
  const auto limit = t.exchange;
  auto deletes = [&](const PCPNonce& nonce) -> asio::awaitable<const char*> {
    co_return (co_await pcpMap(gw, client, port, 0, nonce, limit)) ? "ok" : "refused";
  };
  PCPNonce mine{}, fresh{};
  mine.fill(0x11);
  fresh.fill(0x22);
  auto wan = co_await pcpMap(gw, client, port, kLease.count(), mine, limit);
  if (!wan) {
    say("NO MAPPING");
    co_return 1;
  }
  say("MAPPED PCP " + *wan);
  say(std::string("FRESH-NONCE-DELETE ") + co_await deletes(fresh));
  co_await untilSignal(signals);
  say(std::string("NONCE-DELETE ") + co_await deletes(mine));
  co_return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: portmap_peer map <port> [renew seconds] | natpmp <gateway> <port> | "
               "pcp-nonce <gateway> <lan> <port>\n");
  return 2;
}

int run(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string mode = argv[1];
  asio::io_context io;
  asio::signal_set signals(io, SIGTERM, SIGINT);
  asio::thread_pool pool(1);
  int rc = 2;
  if (mode == "map") {
    rc = co::RunBlocking(
        io, mapTask(signals, pool, std::stoi(argv[2]), argc > 3 ? std::stoi(argv[3]) : 0));
  } else if (mode == "natpmp" && argc == 4) {
    rc = co::RunBlocking(io, natpmpOnly(signals, argv[2], std::stoi(argv[3])));
  } else if (mode == "pcp-nonce" && argc == 5) {
    rc = co::RunBlocking(io, pcpNonceCase(signals, argv[2], argv[3], std::stoi(argv[4])));
  } else {
    return usage();
  }
  pool.join();
  return rc;
}

}  // namespace
}  // namespace hv::portmap

int main(int argc, char** argv) {
  return hv::portmap::run(argc, argv);
}
