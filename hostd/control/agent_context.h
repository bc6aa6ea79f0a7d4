// The lifetime of one join's background tasks (the agent context): the relay agent, signaling,
// session reports, configuration refresh and heartbeat end when it is cancelled by a sign-out or
// a re-join. Tasks watch it themselves: they race their waits against it (Unless, Sleep), and the
// operation that loses the race is cancelled.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "internal/co/sync.h"

namespace hv::hostd {

class AgentContext : public std::enable_shared_from_this<AgentContext> {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // Lives on `ex`, which one thread runs; only Cancel may be called from elsewhere. Made as a
  // shared_ptr.
  explicit AgentContext(boost::asio::any_io_executor ex);

  const boost::asio::any_io_executor& executor() const { return ex_; }
  // Ends the context, on its executor (at once when called there); later calls do nothing.
  void Cancel();
  bool Ended() const { return ended_; }
  // Completes once the context has ended (or when the waiting coroutine is cancelled).
  boost::asio::awaitable<void> Done();
  // Waits `d`: false when the context ended first.
  boost::asio::awaitable<bool> Sleep(Duration d);

  // `op`'s result, or nullopt when the context ended first (`op` is cancelled then).
  template <typename T>
  boost::asio::awaitable<std::optional<T>> Unless(boost::asio::awaitable<T> op) {
    using namespace boost::asio::experimental::awaitable_operators;
    if (ended_) co_return std::nullopt;
    auto first = co_await (std::move(op) || Done());
    if (first.index() != 0) co_return std::nullopt;
    co_return std::move(std::get<0>(first));
  }
  // True when `op` finished before the context ended.
  boost::asio::awaitable<bool> Unless(boost::asio::awaitable<void> op);

 private:
  void end();

  boost::asio::any_io_executor ex_;
  bool ended_ = false;
  co::Waker wake_;
};

}  // namespace hv::hostd
