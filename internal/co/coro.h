// The coroutine toolkit every component uses: the completion token, deadlines, blocking work off
// the io thread, tasks that are waited for, and running a coroutine from blocking code.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "internal/co/sync.h"

namespace hv::co {

namespace asio = boost::asio;

// Completions as tuples, error first: `auto [ec, n] = co_await s.async_read_some(b, kAwait);`.
inline constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// `op`'s result, or nullopt when `limit` passed first; `op` is cancelled then.
template <typename T>
asio::awaitable<std::optional<T>> WithTimeout(asio::awaitable<T> op,
                                              std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto first = co_await (std::move(op) || timer.async_wait(kAwait));
  if (first.index() == 0) co_return std::move(std::get<0>(first));
  co_return std::nullopt;
}

// True when `op` finished within `limit`; it is cancelled otherwise.
inline asio::awaitable<bool> WithTimeout(asio::awaitable<void> op,
                                         std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto first = co_await (std::move(op) || timer.async_wait(kAwait));
  co_return first.index() == 0;
}

// Runs the blocking `fn` (disk, /proc, a child's exit, a blocking library) on `pool` and resumes
// the caller on its own executor with the result. `fn` cannot be interrupted, so a cancelled
// caller still waits for it: cancellation is not passed on to the pool (Asio would throw it out
// of the pool's thread once `fn` returned).
template <typename F>
asio::awaitable<std::invoke_result_t<F>> OnPool(asio::any_io_executor pool, F fn) {
  using R = std::invoke_result_t<F>;
  return asio::co_spawn(
      std::move(pool), [fn = std::move(fn)]() mutable -> asio::awaitable<R> { co_return fn(); },
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

// Like OnPool, but waits at most `limit` (and no longer than the caller stays uncancelled) for
// `fn`: nullopt when the wait ended first. `fn` is not interrupted; its late result is dropped.
// It may outlive the caller, so it must own what it uses. The pool has to be joined before the
// caller's io_context is destroyed, since the finished work resumes there.
template <typename F>
asio::awaitable<std::optional<std::invoke_result_t<F>>> OnPoolWithin(
    asio::any_io_executor pool, std::chrono::steady_clock::duration limit, F fn) {
  using R = std::invoke_result_t<F>;
  struct Outcome {
    explicit Outcome(asio::any_io_executor ex) : done(std::move(ex)) {}
    Waker done;
    std::optional<R> value;
  };
  auto ex = co_await asio::this_coro::executor;
  auto outcome = std::make_shared<Outcome>(ex);
  auto work = [](asio::any_io_executor pool, F fn,
                 std::shared_ptr<Outcome> out) -> asio::awaitable<void> {
    out->value.emplace(co_await OnPool(std::move(pool), std::move(fn)));
    out->done.Wake();
  };
  asio::co_spawn(ex, work(std::move(pool), std::move(fn), outcome), asio::detached);
  co_await WithTimeout(outcome->done.Wait(), limit);
  co_return std::move(outcome->value);
}

// A task started at once in its own coroutine; Wait returns when it has finished. The task must
// not outlive the object (wait for it before the object goes).
class Joined {
 public:
  Joined(asio::any_io_executor ex, asio::awaitable<void> task) : done_(ex) {
    asio::co_spawn(ex, std::move(task), [this](std::exception_ptr) {
      finished_ = true;
      done_.Wake();
    });
  }
  Joined(const Joined&) = delete;
  Joined& operator=(const Joined&) = delete;

  bool Finished() const { return finished_; }
  asio::awaitable<void> Wait() {
    while (!finished_) co_await done_.Wait();
  }

 private:
  Waker done_;
  bool finished_ = false;
};

// Runs `task` on `io` until it finishes and returns its value; exceptions propagate. Other work
// queued on `io` runs too while the task is pending. For blocking code: simple clients, tests.
template <typename T>
T RunBlocking(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> value;
  std::exception_ptr error;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) value.emplace(std::move(v));
  });
  io.restart();
  while (!value && !error && io.run_one() > 0) {
  }
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

inline void RunBlocking(asio::io_context& io, asio::awaitable<void> task) {
  std::exception_ptr error;
  bool done = false;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
    error = e;
    done = true;
  });
  io.restart();
  while (!done && io.run_one() > 0) {
  }
  if (error) std::rethrow_exception(error);
}

// Runs `task` on `ex`, which another thread serves, and blocks the calling thread until it is done
// (the host agent's main thread at start and at the end). Exceptions propagate.
template <typename T>
T BlockOn(asio::any_io_executor ex, asio::awaitable<T> task) {
  return asio::co_spawn(std::move(ex), std::move(task), asio::use_future).get();
}

}  // namespace hv::co
