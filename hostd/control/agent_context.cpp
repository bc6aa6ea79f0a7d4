#include "hostd/control/agent_context.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/co/coro.h"

namespace hv::hostd {

namespace asio = boost::asio;

AgentContext::AgentContext(asio::any_io_executor ex) : ex_(ex), wake_(ex) {}

void AgentContext::Cancel() {
  asio::dispatch(ex_, [self = shared_from_this()] { self->end(); });
}

void AgentContext::end() {
  if (ended_) return;
  ended_ = true;
  wake_.Wake();
}

asio::awaitable<void> AgentContext::Done() {
  // Without a co_return: GCC 12 miscompiles this coroutine when one sits inside its loop.
  bool waiting = !ended_;
  while (waiting) waiting = co_await wake_.Wait() && !ended_;
}

asio::awaitable<bool> AgentContext::Sleep(Duration d) {
  auto sleep = [](asio::any_io_executor ex, Duration d) -> asio::awaitable<void> {
    asio::steady_timer timer(ex, d);
    co_await timer.async_wait(co::kAwait);
  };
  co_return co_await Unless(sleep(ex_, d));
}

asio::awaitable<bool> AgentContext::Unless(asio::awaitable<void> op) {
  using namespace asio::experimental::awaitable_operators;
  if (ended_) co_return false;
  auto first = co_await (std::move(op) || Done());
  co_return first.index() == 0 && !ended_;
}

}  // namespace hv::hostd
