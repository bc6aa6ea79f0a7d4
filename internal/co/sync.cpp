#include "internal/co/sync.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace hv::co {

namespace asio = boost::asio;

asio::awaitable<AsyncMutex::Guard> AsyncMutex::Lock() {
  // Free: taken at once, without a trip through the executor's queue.
  if (slot_.try_send(boost::system::error_code())) co_return Guard(this);
  auto [ec] =
      co_await slot_.async_send(boost::system::error_code(), asio::as_tuple(asio::use_awaitable));
  co_return ec ? Guard() : Guard(this);
}

Waker::Waker(asio::any_io_executor ex)
    : timer_(std::move(ex), asio::steady_timer::time_point::max()) {}

void Waker::Wake() {
  if (waiting_ > 0) {
    timer_.cancel();
  } else {
    pending_ = true;
  }
}

asio::awaitable<bool> Waker::Wait() {
  if (pending_) {
    pending_ = false;
    co_return true;
  }
  ++waiting_;
  co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  --waiting_;
  auto cs = co_await asio::this_coro::cancellation_state;
  co_return cs.cancelled() == asio::cancellation_type::none;
}

}  // namespace hv::co
