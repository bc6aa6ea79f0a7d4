// A mutex for coroutines on one executor: Lock suspends until the current holder's guard is gone.
#pragma once

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace hv::e2e {

class AsyncMutex {
 public:
  explicit AsyncMutex(boost::asio::any_io_executor ex) : slot_(std::move(ex), 1) {}

  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (m_) m_->unlock();
    }
    // False when the wait was cancelled: the mutex is not held.
    explicit operator bool() const { return m_ != nullptr; }

   private:
    AsyncMutex* m_ = nullptr;
  };

  boost::asio::awaitable<Guard> Lock() {
    // The channel's one slot is the lock: sending fills it, the guard empties it again.
    auto [ec] = co_await slot_.async_send(boost::system::error_code(),
                                          boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return ec ? Guard() : Guard(this);
  }

 private:
  void unlock() {
    slot_.try_receive([](boost::system::error_code) {});
  }
  boost::asio::experimental::channel<void(boost::system::error_code)> slot_;
};

}  // namespace hv::e2e
