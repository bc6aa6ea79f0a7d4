// Synchronisation between coroutines on one single-threaded executor.
#pragma once

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

namespace hv::co {

// A mutex: Lock takes a free mutex at once and otherwise suspends until the current holder's
// guard is gone; waiters get it in order.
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

  boost::asio::awaitable<Guard> Lock();

 private:
  void unlock() {
    slot_.try_receive([](boost::system::error_code) {});
  }
  // The channel's one slot is the lock: sending fills it, the guard empties it again.
  boost::asio::experimental::channel<void(boost::system::error_code)> slot_;
};

// A wake-up signal: Wake resumes every coroutine waiting now, or, when none waits, the next Wait
// returns at once (wake-ups collapse into one). Waiters check their condition again after waking.
class Waker {
 public:
  explicit Waker(boost::asio::any_io_executor ex);

  void Wake();
  // False when the waiting coroutine itself was cancelled rather than woken.
  boost::asio::awaitable<bool> Wait();

 private:
  boost::asio::steady_timer timer_;
  int waiting_ = 0;
  bool pending_ = false;
};

}  // namespace hv::co
