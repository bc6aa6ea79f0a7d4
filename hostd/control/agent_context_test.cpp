#include "hostd/control/agent_context.h"

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/co/coro.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<int> valueAfter(std::chrono::milliseconds d, int v) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(co::kAwait);
  co_return v;
}

asio::awaitable<void> sleepFor(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(co::kAwait);
}

TEST(AgentContext, OperationsRaceTheEndOfTheContext) {
  asio::io_context io;
  auto ctx = std::make_shared<AgentContext>(io.get_executor());
  co::RunBlocking(io, [&]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await ctx->Unless(valueAfter(1ms, 7)), std::optional<int>(7));
    EXPECT_TRUE(co_await ctx->Unless(sleepFor(1ms)));
    EXPECT_TRUE(co_await ctx->Sleep(1ms));
  }());

  // Cancelled from another thread while three tasks wait: each stops waiting at once.
  int stopped = 0;
  auto waiter = [&](int kind) -> asio::awaitable<void> {
    bool finished = true;
    if (kind == 0) finished = (co_await ctx->Unless(valueAfter(10s, 1))).has_value();
    if (kind == 1) finished = co_await ctx->Unless(sleepFor(10s));
    if (kind == 2) finished = co_await ctx->Sleep(10s);
    if (!finished) ++stopped;
  };
  for (int kind : {0, 1, 2}) asio::co_spawn(io, waiter(kind), asio::detached);
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    ctx->Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  io.restart();
  io.run_for(5s);
  canceller.join();
  EXPECT_EQ(stopped, 3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(ctx->Ended());

  // Once ended, nothing starts.
  co::RunBlocking(io, [&]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await ctx->Unless(valueAfter(1ms, 7)), std::nullopt);
    EXPECT_FALSE(co_await ctx->Sleep(1ms));
    co_await ctx->Done();
  }());
}

}  // namespace
}  // namespace hv::hostd
