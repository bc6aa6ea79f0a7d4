// Router port mapping: asks the home router to forward the direct UDP port from its WAN side to
// this host, so that clients reach it without punching.
//
// One task per startPortMap:
//   1. the LAN address (lanIP); none: log and end;
//   2. UPnP IGD; then, for each guessed gateway, PCP and then NAT-PMP; the first mapping wins;
//   3. none: log and end;
//   4. a WAN address that is not public (double NAT, CGNAT, or not told): log, remove, end;
//   5. public: log, mark the mapping held, run on-mapped once;
//   6. renew every 3300 s until stop(); then remove the mapping and end.
// A stop during step 2 ends the task at once; a mapping the search still makes is removed.
// Nothing reaches the caller but on-mapped; the log tells how the search ended.
//
// Use from the direct server:
//   auto pm = portmap::startPortMap(ex, port, [&] { /* set `mapped` */ }, {.pool = pool});
//   ...                                   // pm->mapped() tells whether a public mapping holds
//   pm->stop();                           // the agent is stopping
//   co_await pm->waitStopped(portmap::kShutdownWait);   // the removal, at most 5 s
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "hostd/portmap/mapping.h"
#include "internal/co/sync.h"

namespace hv::portmap {

// How long the agent waits for the removal when it shuts down.
inline constexpr Duration kShutdownWait = 5s;

// The methods tried for the LAN address and port, in order; the first mapping counts.
using Finder =
    std::function<asio::awaitable<std::optional<PortMap>>(std::string lan, std::uint16_t port)>;

struct Options {
  // Runs miniupnpc's blocking calls; it must be joined before the io_context is destroyed.
  asio::any_io_executor pool;
  // Any routable address; lanIP "connects" a UDP socket to it, nothing is sent.
  std::string lanProbe = "8.8.8.8";
  Timings timings;
  // Empty: the router is asked, by UPnP and then by PCP and NAT-PMP at each of
  // gatewayGuesses(lan). Tests put their own methods here.
  Finder find;
};

// The handle of one mapping task.
class PortMapTask : public std::enable_shared_from_this<PortMapTask> {
 public:
  // True from the moment a mapping with a public WAN address is made until its removal starts.
  bool mapped() const { return mapped_; }
  // Ends the task as the end of its context would: a held mapping is removed. Any thread.
  void stop();
  // Waits (on the task's executor) until the task has ended, at most `limit`; true when it has.
  asio::awaitable<bool> waitStopped(Duration limit);

 private:
  PortMapTask(asio::any_io_executor ex, std::uint16_t port, std::function<void()> onMapped,
              Options options);
  friend std::shared_ptr<PortMapTask> startPortMap(asio::any_io_executor, std::uint16_t,
                                                   std::function<void()>, Options);
  asio::awaitable<void> run();
  asio::awaitable<void> hold(PortMap m);
  asio::awaitable<void> stopRequested();
  asio::awaitable<void> finished();

  asio::any_io_executor ex_;
  const std::uint16_t port_;
  std::function<void()> onMapped_;
  const Options options_;
  std::atomic<bool> mapped_{false};
  bool stopping_ = false;  // the executor's
  bool done_ = false;      // the executor's
  co::Waker stopWake_;
  co::Waker doneWake_;
};

// Starts the mapping task for UDP `port` on `ex` and returns at once. `onMapped` runs once, on
// `ex`, when a mapping with a public WAN address exists. The task keeps the handle alive until it
// ends; only stop() ends it early.
std::shared_ptr<PortMapTask> startPortMap(asio::any_io_executor ex, std::uint16_t port,
                                          std::function<void()> onMapped, Options options);

}  // namespace hv::portmap
