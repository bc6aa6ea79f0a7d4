// A signal queue of capacity one: any thread puts without waiting (a second put while one is
// queued changes nothing); one coroutine on the executor takes it.
#pragma once

#include <atomic>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "internal/co/sync.h"

namespace hv::desktop::remote {

class SignalSlot {
 public:
  explicit SignalSlot(boost::asio::any_io_executor ex);

  // Any thread.
  void put();
  // On the executor: takes a queued signal without waiting; false when none was queued.
  bool tryTake() { return pending_->exchange(false); }
  // On the executor: waits for a signal and takes it. A cancelled wait takes nothing, so a signal
  // is never lost to the loser of a race.
  boost::asio::awaitable<void> take();

 private:
  boost::asio::any_io_executor ex_;
  std::shared_ptr<std::atomic<bool>> pending_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<co::Waker> wake_;
};

}  // namespace hv::desktop::remote
