// The page's input to one session, in the order of its calls. The bound methods that feed it run
// in call order on the receiving thread (Dispatch::AddOrdered) and only queue here; one writer
// task on the network executor sends the items one after another, so bytes leave in the order the
// page sent them and a resize stays between the input around it. Input longer than a frame may
// carry is split into frames of at most kInputFrameBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "internal/sys/errors.h"

namespace hv::desktop {

// Below every reader's cap on the frames a client sends (the daemon's is 1 MiB).
inline constexpr std::size_t kInputFrameBytes = 64 << 10;
// Input the writer has not sent yet beyond this is refused rather than kept without bound.
inline constexpr std::size_t kInputQueueBytes = 16 << 20;

struct InputItem {
  enum class Kind { input, resize, end } kind;
  std::string bytes;  // input
  int cols = 0, rows = 0;
};

class InputQueue : public std::enable_shared_from_this<InputQueue> {
 public:
  // Sends one item; an error ends the queue when `fatal` says so (a connection of no further
  // use), else the writer goes on with the next item.
  struct Written {
    std::string error;
    bool fatal = false;
  };
  using Write = std::function<boost::asio::awaitable<Written>(InputItem item)>;

  static std::shared_ptr<InputQueue> Make(boost::asio::any_io_executor ex, Write write);

  // From any thread. Errors: the writer's fatal error, "input queue full", "session closed".
  sys::TextResult<void> input(std::string bytes);
  sys::TextResult<void> resize(int cols, int rows);
  // Queues the end behind what is queued; later items are refused.
  void end();
  // Later items are refused; what is queued is dropped.
  void close();

 private:
  InputQueue(boost::asio::any_io_executor ex, Write write);
  void pushLocked(InputItem item);
  void startWriter();
  static boost::asio::awaitable<void> writer(std::shared_ptr<InputQueue> self);

  const boost::asio::any_io_executor ex_;
  const Write write_;
  std::mutex mu_;
  std::deque<InputItem> items_;
  std::size_t queuedBytes_ = 0;
  bool writing_ = false;
  std::string failed_;  // the fatal error, or "session closed"
};

}  // namespace hv::desktop
