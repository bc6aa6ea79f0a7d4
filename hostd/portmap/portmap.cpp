#include "hostd/portmap/portmap.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "hostd/portmap/addresses.h"
#include "hostd/portmap/natpmp.h"
#include "hostd/portmap/pcp.h"
#include "hostd/portmap/upnp.h"
#include "internal/co/coro.h"
#include "internal/sys/gotext.h"
#include "internal/sys/log.h"

namespace hv::portmap {

namespace {

asio::awaitable<std::optional<PortMap>> findMapping(const Options& options, std::string lan,
                                                    std::uint16_t port) {
  const auto& t = options.timings;
  auto upnp = co_await tryUPnP(options.pool, options.lanProbe, port, t);
  if (upnp) co_return upnp;
  for (const auto& gateway : gatewayGuesses(lan)) {
    auto pcp = co_await tryPCP(gateway, lan, port, t.exchange);
    if (pcp) co_return pcp;
    auto natpmp = co_await tryNATPMP(gateway, port, t.exchange);
    if (natpmp) co_return natpmp;
  }
  co_return std::nullopt;
}

}  // namespace

PortMapTask::PortMapTask(asio::any_io_executor ex, std::uint16_t port,
                         std::function<void()> onMapped, Options options)
    : ex_(ex),
      port_(port),
      onMapped_(std::move(onMapped)),
      options_(std::move(options)),
      stopWake_(ex),
      doneWake_(ex) {}

void PortMapTask::stop() {
  asio::dispatch(ex_, [self = shared_from_this()] {
    self->stopping_ = true;
    self->stopWake_.Wake();
  });
}

// Both end early when the waiting coroutine is cancelled.
asio::awaitable<void> PortMapTask::stopRequested() {
  bool waiting = true;
  while (!stopping_ && waiting) waiting = co_await stopWake_.Wait();
}

asio::awaitable<void> PortMapTask::finished() {
  bool waiting = true;
  while (!done_ && waiting) waiting = co_await doneWake_.Wait();
}

asio::awaitable<bool> PortMapTask::waitStopped(Duration limit) {
  co_await co::WithTimeout(finished(), limit);
  co_return done_;
}

asio::awaitable<void> PortMapTask::run() {
  using namespace asio::experimental::awaitable_operators;
  const auto lan = lanIP(ex_, options_.lanProbe);
  if (lan.empty()) {
    sys::Log("portmap: could not determine LAN IP — skipping");
    co_return;
  }
  // The search runs in a task of its own. A stop ends this task at once, while a method that
  // has sent its request still gets its answer (each is bounded by its own time-outs): the
  // mapping it made is then removed rather than left on the router for the lease.
  struct Search {
    std::optional<std::optional<PortMap>> result;
    bool abandoned = false;
  };
  auto search = std::make_shared<Search>();
  auto find = options_.find ? options_.find(lan, port_) : findMapping(options_, lan, port_);
  asio::co_spawn(
      ex_,
      [](std::shared_ptr<PortMapTask> self, std::shared_ptr<Search> search,
         asio::awaitable<std::optional<PortMap>> find) -> asio::awaitable<void> {
        auto m = co_await std::move(find);
        if (search->abandoned) {
          if (m) co_await m->remove();
          co_return;
        }
        search->result = std::move(m);
        self->stopWake_.Wake();
      }(shared_from_this(), search, std::move(find)),
      asio::detached);
  bool waiting = true;
  while (!search->result && !stopping_ && waiting) waiting = co_await stopWake_.Wait();
  if (!search->result) {
    search->abandoned = true;
    co_return;
  }
  auto& m = *search->result;
  if (!m) {
    sys::Log("portmap: no UPnP/NAT-PMP/PCP gateway found — staying on guided-setup/relay");
    co_return;
  }
  if (stopping_) {
    co_await m->remove();
    co_return;
  }
  if (!isPublicIP(m->wanIP)) {
    sys::Log(
        "portmap: {} mapped udp/{} but WAN {} is not public (double NAT / CGNAT) — not "
        "advertising direct",
        m->name, port_, sys::GoQuote(m->wanIP));
    co_await m->remove();
    co_return;
  }
  co_await hold(std::move(*m));
}

asio::awaitable<void> PortMapTask::hold(PortMap m) {
  sys::Log("portmap: {} mapped external udp/{} (public WAN {}, lease {}) — advertising direct",
           m.name, port_, m.wanIP, sys::GoDuration(kLease));
  mapped_ = true;
  if (onMapped_) onMapped_();
  const auto every = options_.timings.renewEvery;
  auto next = std::chrono::steady_clock::now() + every;
  for (;;) {
    const bool stopped =
        co_await co::WithTimeout(stopRequested(), next - std::chrono::steady_clock::now());
    if (stopped) break;
    const bool renewed = co_await m.renew();
    if (!renewed) sys::Log("portmap: {} renewal of udp/{} failed", m.name, port_);
    next += every;
    if (auto now = std::chrono::steady_clock::now(); next <= now) next = now + every;
  }
  mapped_ = false;
  co_await m.remove();
}

std::shared_ptr<PortMapTask> startPortMap(asio::any_io_executor ex, std::uint16_t port,
                                          std::function<void()> onMapped, Options options) {
  std::shared_ptr<PortMapTask> pm(
      new PortMapTask(ex, port, std::move(onMapped), std::move(options)));
  asio::co_spawn(ex, pm->run(), [pm](std::exception_ptr) {
    pm->done_ = true;
    pm->doneWake_.Wake();
  });
  return pm;
}

}  // namespace hv::portmap
