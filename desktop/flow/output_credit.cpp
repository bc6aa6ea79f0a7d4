#include "desktop/flow/output_credit.h"

#include <algorithm>

#include <boost/asio/post.hpp>

namespace hv::desktop {

std::shared_ptr<OutputCredit> OutputCredit::Make(boost::asio::any_io_executor ex) {
  return std::shared_ptr<OutputCredit>(new OutputCredit(std::move(ex)));
}

OutputCredit::OutputCredit(boost::asio::any_io_executor ex)
    : ex_(ex), size_(OutputWindow::Clock::now()), wake_(std::move(ex)) {}

boost::asio::awaitable<void> OutputCredit::wait() {
  // `waiting_` is set before the check, so an acknowledgement that lands in between wakes us.
  while (!closed_ && unacked_ >= window_) {
    waiting_ = true;
    if (closed_ || unacked_ >= window_ / 2) {
      const bool woken = co_await wake_.Wait();
      if (!woken) break;
    }
    waiting_ = false;
  }
  waiting_ = false;
}

void OutputCredit::acked(std::int64_t bytes) {
  if (bytes <= 0) return;
  {
    std::lock_guard lock(sizeMu_);
    size_.acked(bytes, OutputWindow::Clock::now());
    window_ = size_.bytes();
  }
  std::int64_t now = unacked_.load();
  while (!unacked_.compare_exchange_weak(now, std::max<std::int64_t>(0, now - bytes))) {
  }
  if (waiting_ && std::max<std::int64_t>(0, now - bytes) < window_ / 2) wake();
}

void OutputCredit::close() {
  closed_ = true;
  wake();
}

void OutputCredit::wake() {
  boost::asio::post(ex_, [self = shared_from_this()] { self->wake_.Wake(); });
}

}  // namespace hv::desktop
