// One attached client connection's queues: output chunks and encoded events, filled by the session
// without ever waiting and drained by the connection's pump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "internal/session/waker.h"

namespace hv::session {

inline constexpr std::size_t kChunkQueue = 1024;
inline constexpr std::size_t kEventQueue = 8;

class Attachment {
 public:
  struct Item {
    bool event;  // an encoded SessionEvent; else an output chunk
    std::string bytes;
  };

  Attachment(boost::asio::any_io_executor ex, int cols, int rows, bool wantEvents)
      : wake_(std::move(ex)), cols_(cols), rows_(rows), wantEvents_(wantEvents) {}

  // Taken over by a newer attach (its queue is then closed too).
  bool Kicked() const { return kicked_; }
  // The output queue is closed: detached or taken over.
  bool Closed() const { return closed_; }
  bool WantEvents() const { return wantEvents_; }
  int Cols() const { return cols_; }
  int Rows() const { return rows_; }

  // Up to `max` queued items, oldest first, removed from the queues.
  std::vector<Item> Take(std::size_t max);
  // Returns once something was queued, the queue closed, the session ended or Wake was called.
  boost::asio::awaitable<void> Wait() { return wake_.Wait(); }
  void Wake() { wake_.Wake(); }

  // Producer side, used by Session. False when the item was dropped (queue full or closed).
  bool PushOutput(std::string_view chunk);
  bool PushEvent(std::string payload);
  void CloseQueue(bool kicked);
  void SetSize(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
  }

 private:
  Waker wake_;
  std::deque<Item> items_;
  std::size_t chunks_ = 0;
  std::size_t events_ = 0;
  int cols_;
  int rows_;
  const bool wantEvents_;
  bool closed_ = false;
  bool kicked_ = false;
};

}  // namespace hv::session
