#include "hostd/daemon/fgwatch.h"

#include <atomic>
#include <memory>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "internal/sys/log.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;

}  // namespace

ForegroundWatcher::ForegroundWatcher(std::string address, std::string token, DetectFn detect,
                                     FgwatchTimings timings)
    : address_(std::move(address)),
      token_(std::move(token)),
      detect_(std::move(detect)),
      t_(timings) {}

asio::awaitable<void> ForegroundWatcher::foregroundWatchLoop() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += t_.tick;
    timer.expires_at(next);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    const bool keepWatching = co_await pass();
    if (!keepWatching) co_return;
    // A pass that overran its tick does not cause a burst of passes.
    next = std::max(next, std::chrono::steady_clock::now() - t_.tick);
  }
}

asio::awaitable<bool> ForegroundWatcher::pass() {
  auto sessions = co_await queryList(address_, token_, t_.ipc);
  if (!sessions) {
    if (listWorked_) {
      sys::Log("fgwatch: session list unavailable: {} (quiet until it recovers)",
               sessions.error().text);
    }
    listWorked_ = false;
    co_return true;
  }
  listWorked_ = true;
  std::set<std::string> seen;
  for (const auto& s : *sessions) {
    seen.insert(s.id);
    if (s.fgPid <= 0) continue;
    std::string app = co_await detect_(s.fgPid);
    auto known = reported_.find(s.id);
    if (known != reported_.end() && known->second == app) continue;
    // Named, not a braced temporary: GCC 12 destroys such coroutine arguments twice.
    ipc::Request report{.op = "set-foreground", .token = token_, .id = s.id, .app = app};
    auto sent = co_await requestOnce(address_, std::move(report), t_.ipc);
    if (sent.reply && sent.reply->ok) {
      reported_[s.id] = app;
    } else if (sent.reply && ipc::RefusedAsUnknownOp(*sent.reply)) {
      sys::Log(
          "fgwatch: daemon predates set-foreground — leaving detection to its built-in fallback");
      co_return false;
    }
  }
  std::erase_if(reported_, [&](const auto& entry) { return !seen.contains(entry.first); });
  co_return true;
}

void startForegroundWatcher(asio::any_io_executor ex, std::string address, std::string token,
                            DetectFn detect) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  auto watcher =
      std::make_shared<ForegroundWatcher>(std::move(address), std::move(token), std::move(detect));
  asio::co_spawn(
      ex, [watcher]() -> asio::awaitable<void> { co_await watcher->foregroundWatchLoop(); },
      asio::detached);
}

}  // namespace hv::hostd
