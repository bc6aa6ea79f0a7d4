// A wake-up signal for one waiting coroutine on a single-threaded executor.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace hv::session {

class Waker {
 public:
  explicit Waker(boost::asio::any_io_executor ex) : timer_(std::move(ex)) {}

  // Makes the current or the next Wait return; wake-ups collapse into one.
  void Wake() {
    pending_ = true;
    timer_.cancel();
  }
  boost::asio::awaitable<void> Wait();

 private:
  boost::asio::steady_timer timer_;
  bool pending_ = false;
};

}  // namespace hv::session
