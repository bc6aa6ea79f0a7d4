#include "desktop/flow/input_queue.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

namespace hv::desktop {

std::shared_ptr<InputQueue> InputQueue::Make(boost::asio::any_io_executor ex, Write write) {
  return std::shared_ptr<InputQueue>(new InputQueue(std::move(ex), std::move(write)));
}

InputQueue::InputQueue(boost::asio::any_io_executor ex, Write write)
    : ex_(std::move(ex)), write_(std::move(write)) {}

sys::TextResult<void> InputQueue::input(std::string bytes) {
  std::lock_guard lock(mu_);
  if (!failed_.empty()) return sys::TextError{failed_};
  if (queuedBytes_ + bytes.size() > kInputQueueBytes) return sys::TextError{"input queue full"};
  for (std::size_t at = 0; at < bytes.size(); at += kInputFrameBytes) {
    pushLocked({.kind = InputItem::Kind::input, .bytes = bytes.substr(at, kInputFrameBytes)});
  }
  startWriter();
  return {};
}

sys::TextResult<void> InputQueue::resize(int cols, int rows) {
  std::lock_guard lock(mu_);
  if (!failed_.empty()) return sys::TextError{failed_};
  pushLocked({.kind = InputItem::Kind::resize, .cols = cols, .rows = rows});
  startWriter();
  return {};
}

void InputQueue::pushLocked(InputItem item) {
  queuedBytes_ += item.bytes.size();
  items_.push_back(std::move(item));
}

void InputQueue::end() {
  std::lock_guard lock(mu_);
  if (!failed_.empty()) return;
  pushLocked({.kind = InputItem::Kind::end});
  failed_ = "session closed";
  startWriter();
}

void InputQueue::close() {
  std::lock_guard lock(mu_);
  if (failed_.empty()) failed_ = "session closed";
  items_.clear();
  queuedBytes_ = 0;
}

void InputQueue::startWriter() {
  if (writing_ || items_.empty()) return;
  writing_ = true;
  // Posted: a caller on ex_ itself would otherwise run the writer at once, under mu_.
  boost::asio::post(ex_, [self = shared_from_this()] {
    boost::asio::co_spawn(self->ex_, writer(self), boost::asio::detached);
  });
}

boost::asio::awaitable<void> InputQueue::writer(std::shared_ptr<InputQueue> self) {
  for (;;) {
    InputItem item;
    {
      std::lock_guard lock(self->mu_);
      if (self->items_.empty()) {
        self->writing_ = false;
        co_return;
      }
      item = std::move(self->items_.front());
      self->items_.pop_front();
      self->queuedBytes_ -= item.bytes.size();
    }
    Written w = co_await self->write_(std::move(item));
    if (w.fatal) {
      std::lock_guard lock(self->mu_);
      self->failed_ = w.error.empty() ? "session closed" : w.error;
      self->items_.clear();
      self->queuedBytes_ = 0;
      self->writing_ = false;
      co_return;
    }
  }
}

}  // namespace hv::desktop
