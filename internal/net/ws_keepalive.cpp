#include "internal/net/ws_keepalive.h"

#include <cstdint>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "internal/co/coro.h"

namespace hv::net {
namespace {

using co::kAwait;

// Gives the socket's pong observer back when the keepalive ends, however it ends.
struct PongObserver {
  WsConn& conn;
  ~PongObserver() { conn.OnPong(nullptr); }
};

}  // namespace

asio::awaitable<void> wsKeepalive(WsConn& conn, KeepaliveTimings timings) {
  auto ex = co_await asio::this_coro::executor;
  co::Waker ponged(ex);
  std::uint64_t pongs = 0;
  conn.OnPong([&](std::string_view) {
    ++pongs;
    ponged.Wake();
  });
  PongObserver restore{conn};
  // A failure seen after the keepalive itself was cancelled is the canceller's, not the peer's.
  auto cancelled = [&]() -> asio::awaitable<bool> {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
  };
  asio::steady_timer timer(ex);
  for (;;) {
    timer.expires_after(timings.interval);
    auto [waitEc] = co_await timer.async_wait(kAwait);
    if (waitEc) co_return;
    // The limit runs from now: a ping that waits behind writes stuck on a full send buffer
    // counts against it, and a ping still unwritten when it passes is cancelled.
    const std::uint64_t before = pongs;
    bool answered = false;
    auto exchange = [&]() -> asio::awaitable<void> {
      auto ec = co_await conn.Ping();
      if (ec) co_return;
      while (pongs == before) {
        const bool woken = co_await ponged.Wait();
        if (!woken) co_return;
      }
      answered = true;
    };
    co_await co::WithTimeout(exchange(), timings.pongTimeout);
    const bool cancelledInExchange = co_await cancelled();
    if (cancelledInExchange) co_return;
    if (answered) continue;
    conn.CloseNow();
    co_return;
  }
}

}  // namespace hv::net
