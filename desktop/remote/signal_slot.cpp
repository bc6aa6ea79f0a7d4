#include "desktop/remote/signal_slot.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

namespace hv::desktop::remote {

namespace asio = boost::asio;

SignalSlot::SignalSlot(asio::any_io_executor ex)
    : ex_(ex), wake_(std::make_shared<co::Waker>(ex)) {}

void SignalSlot::put() {
  if (pending_->exchange(true)) return;
  asio::post(ex_, [wake = wake_] { wake->Wake(); });
}

asio::awaitable<void> SignalSlot::take() {
  for (;;) {
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none || tryTake()) break;
    const bool woken = co_await wake_->Wait();
    if (!woken) break;
  }
}

}  // namespace hv::desktop::remote
