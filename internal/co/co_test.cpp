#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>

#include "internal/co/coro.h"

namespace hv::co {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<void> sleepFor(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(kAwait);
}

TEST(AsyncMutex, WaitersGetTheLockInOrderAndACancelledWaitHoldsNothing) {
  asio::io_context io;
  AsyncMutex mu(io.get_executor());
  std::vector<int> order;
  auto worker = [&](int id) -> asio::awaitable<void> {
    auto guard = co_await mu.Lock();
    order.push_back(id);
    co_await sleepFor(5ms);
    order.push_back(id);
  };
  RunBlocking(io, [&]() -> asio::awaitable<void> {
    co_await (worker(1) && worker(2) && worker(3));
    // A waiter that gives up (here: loses a race against a timer) does not block the next one.
    std::optional<AsyncMutex::Guard> held(co_await mu.Lock());
    auto raced = co_await WithTimeout(mu.Lock(), 10ms);
    EXPECT_FALSE(raced.has_value());
    held.reset();
    auto again = co_await WithTimeout(mu.Lock(), 1s);
    EXPECT_TRUE(again.has_value() && *again);
  }());
  EXPECT_EQ(order, (std::vector<int>{1, 1, 2, 2, 3, 3}));
}

TEST(AsyncMutex, AFreeMutexIsTakenBeforeWorkQueuedEarlierRuns) {
  asio::io_context io;
  AsyncMutex mu(io.get_executor());
  bool queuedRan = false;
  RunBlocking(io, [&]() -> asio::awaitable<void> {
    asio::post(io, [&] { queuedRan = true; });
    auto guard = co_await mu.Lock();
    EXPECT_TRUE(guard);
    EXPECT_FALSE(queuedRan);
  }());
}

TEST(Waker, WakesEveryWaiterCollapsesEarlyWakesAndReportsCancellation) {
  asio::io_context io;
  Waker w(io.get_executor());
  RunBlocking(io, [&]() -> asio::awaitable<void> {
    int woken = 0;
    auto waiter = [&]() -> asio::awaitable<void> {
      const bool wakeUp = co_await w.Wait();
      if (wakeUp) ++woken;
    };
    auto waker = [&]() -> asio::awaitable<void> {
      co_await sleepFor(5ms);
      w.Wake();
    };
    co_await (waiter() && waiter() && waker());
    EXPECT_EQ(woken, 2);

    w.Wake();
    w.Wake();
    EXPECT_TRUE(co_await w.Wait());  // the earlier wakes, once
    EXPECT_FALSE((co_await WithTimeout(w.Wait(), 20ms)).has_value());

    asio::cancellation_signal cancel;
    bool result = true;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { result = co_await w.Wait(); },
        asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    co_await sleepFor(5ms);
    cancel.emit(asio::cancellation_type::terminal);
    co_await sleepFor(5ms);
    EXPECT_FALSE(result);
  }());
}

TEST(WithTimeout, ValueInTimeOrNothingAndTheOperationCancelled) {
  asio::io_context io;
  RunBlocking(io, [&]() -> asio::awaitable<void> {
    auto quick = []() -> asio::awaitable<int> { co_return 7; };
    EXPECT_EQ(co_await WithTimeout(quick(), 1s), std::optional<int>(7));
    boost::system::error_code slowEnd;
    auto slow = [&]() -> asio::awaitable<void> {
      asio::steady_timer t(co_await asio::this_coro::executor, 1s);
      std::tie(slowEnd) = co_await t.async_wait(kAwait);
    };
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(co_await WithTimeout(slow(), 20ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(slowEnd, asio::error::operation_aborted);
  }());
}

TEST(OnPool, RunsOnThePoolAndResumesOnTheCaller) {
  asio::io_context io;
  asio::thread_pool pool(1);
  const auto ioThread = std::this_thread::get_id();
  RunBlocking(io, [&]() -> asio::awaitable<void> {
    auto worker = co_await OnPool(pool.get_executor(), [] { return std::this_thread::get_id(); });
    EXPECT_NE(worker, ioThread);
    EXPECT_EQ(std::this_thread::get_id(), ioThread);
  }());
}

// A caller cancelled while the work runs (it loses a race) waits for the work's end, and the
// pool's threads go on serving. (Two threads: one of them would take the cancellation while the
// other runs the work.)
TEST(OnPool, ACancelledCallerWaitsForTheWork) {
  asio::io_context io;
  asio::thread_pool pool(2);
  RunBlocking(io, [&]() -> asio::awaitable<void> {
    bool finished = false;
    auto slow = [&finished] {
      std::this_thread::sleep_for(100ms);
      finished = true;
      return 1;
    };
    auto raced = co_await (OnPool(pool.get_executor(), slow) || sleepFor(10ms));
    EXPECT_EQ(raced.index(), 1u);
    EXPECT_TRUE(finished);
    auto next = co_await OnPool(pool.get_executor(), [] { return 2; });
    EXPECT_EQ(next, 2);
  }());
}

TEST(OnPoolWithin, GivesUpAtTheLimitAndDropsTheLateResult) {
  asio::io_context io;
  asio::thread_pool pool(1);  // joined before io goes: the late completion resumes on io
  RunBlocking(io, [&]() -> asio::awaitable<void> {
    auto quick = co_await OnPoolWithin(pool.get_executor(), 1s, [] { return 7; });
    EXPECT_EQ(quick, std::optional<int>(7));
    // What the work owns moves with it. (Named: GCC 12 copies a closure that is a temporary of
    // a co_await expression bit by bit, which breaks a short string inside it.)
    auto echo = [word = std::string("short")] { return word + "!"; };
    auto echoed = co_await OnPoolWithin(pool.get_executor(), 1s, std::move(echo));
    EXPECT_EQ(echoed, std::optional<std::string>("short!"));

    auto start = std::chrono::steady_clock::now();
    auto late = co_await OnPoolWithin(pool.get_executor(), 20ms, [] {
      std::this_thread::sleep_for(300ms);
      return 8;
    });
    EXPECT_FALSE(late.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);

    // A cancelled caller stops waiting too.
    auto cancelled = co_await (OnPoolWithin(pool.get_executor(), 1s,
                                            [] {
                                              std::this_thread::sleep_for(300ms);
                                              return 9;
                                            }) ||
                               sleepFor(20ms));
    EXPECT_EQ(cancelled.index(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);
  }());
  pool.join();
}

TEST(Joined, WaitReturnsOnceTheTaskHasFinished) {
  asio::io_context io;
  RunBlocking(io, [&]() -> asio::awaitable<void> {
    int steps = 0;
    auto step = [&]() -> asio::awaitable<void> {
      co_await sleepFor(5ms);
      ++steps;
    };
    Joined task(io.get_executor(), step());
    EXPECT_FALSE(task.Finished());
    co_await task.Wait();
    EXPECT_TRUE(task.Finished());
    EXPECT_EQ(steps, 1);
  }());
}

TEST(RunBlocking, ExceptionsReachTheCaller) {
  asio::io_context io;
  auto failing = []() -> asio::awaitable<int> {
    throw std::runtime_error("boom");
    co_return 0;
  };
  EXPECT_THROW(RunBlocking(io, failing()), std::runtime_error);
}

}  // namespace
}  // namespace hv::co
