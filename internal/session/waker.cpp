#include "internal/session/waker.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace hv::session {

boost::asio::awaitable<void> Waker::Wait() {
  if (!pending_) {
    timer_.expires_at(boost::asio::steady_timer::time_point::max());
    boost::system::error_code ignored;
    co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  }
  pending_ = false;
}

}  // namespace hv::session
