// Flow control between a session's reader and the page. The reader counts what it hands on to
// the page (`sent`) and, before it reads more, waits while the window is used up; the page
// acknowledges what its emulator has parsed (AckOutput -> `acked`), which also sizes the window
// (OutputWindow). A page that falls behind so
// pauses the reader, and with it the daemon's or the host's connection, which then stops reading
// the pty: the shell waits and nothing is dropped anywhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "desktop/flow/output_window.h"
#include "internal/co/sync.h"

namespace hv::desktop {

class OutputCredit : public std::enable_shared_from_this<OutputCredit> {
 public:
  static std::shared_ptr<OutputCredit> Make(boost::asio::any_io_executor ex);

  // On the executor, by the reader.
  void sent(std::size_t bytes) { unacked_ += static_cast<std::int64_t>(bytes); }
  // Returns at once while the window has room, else once less than half of it is outstanding or
  // the credit was closed.
  boost::asio::awaitable<void> wait();

  // From any thread. Acknowledgements beyond what was sent (of an earlier connection of the
  // same session) count as nothing outstanding.
  void acked(std::int64_t bytes);
  // Releases the reader for good (the session ends).
  void close();

  std::int64_t unacked() const { return unacked_; }

 private:
  explicit OutputCredit(boost::asio::any_io_executor ex);
  void wake();

  const boost::asio::any_io_executor ex_;
  std::mutex sizeMu_;
  OutputWindow size_;  // under sizeMu_
  std::atomic<std::int64_t> window_{kMinOutputWindow};
  std::atomic<std::int64_t> unacked_{0};
  std::atomic<bool> waiting_{false};
  std::atomic<bool> closed_{false};
  co::Waker wake_;  // on the executor
};

}  // namespace hv::desktop
