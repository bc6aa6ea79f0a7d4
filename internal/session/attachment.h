// One attached client connection's queues: output and encoded events, filled by the session and
// drained by the connection's pump. Output is coalesced into frames of at most kMaxOutputChunk
// bytes and bounded in bytes: once kOutputQueueBytes are queued the session's read loop waits for
// the pump to make room (see Session), so nothing is ever dropped from a live reader.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/co/sync.h"

namespace hv::session {

inline constexpr std::size_t kOutputQueueBytes = 256 * 1024;
inline constexpr std::size_t kEventQueue = 8;

class Attachment {
 public:
  struct Item {
    bool event;  // an encoded SessionEvent; else output
    std::string bytes;
  };

  Attachment(boost::asio::any_io_executor ex, int cols, int rows, bool wantEvents)
      : ready_(ex), room_(ex), cols_(cols), rows_(rows), wantEvents_(wantEvents) {}

  // Taken over by a newer attach (its queue is then closed too).
  bool Kicked() const { return kicked_; }
  // The output queue is closed: detached, taken over or stalled.
  bool Closed() const { return closed_; }
  bool WantEvents() const { return wantEvents_; }
  int Cols() const { return cols_; }
  int Rows() const { return rows_; }

  // Consumer side, used by the connection's pump. Queued items, oldest first, removed from the
  // queues: at least one when any wait, further ones while they keep the total within `maxBytes`.
  std::vector<Item> Take(std::size_t maxBytes);
  // Returns once something was queued, the queue closed, the session ended or Wake was called.
  boost::asio::awaitable<bool> Wait() { return ready_.Wait(); }
  void Wake() { ready_.Wake(); }
  // The pump reports every completed write: the session measures a stall from the last one.
  void Progressed() { lastProgress_ = std::chrono::steady_clock::now(); }
  // Called when the session gives up on this attachment (its output stalled); it should end the
  // connection, whose pump may be stuck in a write. Dropped when the queue closes.
  void OnAbort(std::function<void()> abort) { abort_ = std::move(abort); }

  // Producer side, used by Session. Output is always queued while the queue is open; the session
  // keeps the byte bound by waiting while Full.
  void PushOutput(std::string_view chunk);
  // False when the event was dropped (8 pending).
  bool PushEvent(std::string payload);
  bool Full() const { return outputBytes_ >= kOutputQueueBytes; }
  // When the pump last reported that a write reached the client's side.
  std::chrono::steady_clock::time_point LastProgress() const { return lastProgress_; }
  // Returns after a Take, a close or WakeProducer.
  boost::asio::awaitable<bool> WaitRoom() { return room_.Wait(); }
  void WakeProducer() { room_.Wake(); }
  void CloseQueue(bool kicked);
  // Closes the queue and runs the OnAbort action.
  void Abort();
  void SetSize(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
  }

 private:
  co::Waker ready_;  // the pump waits on it
  co::Waker room_;   // the session's read loop waits on it while Full
  std::deque<Item> items_;
  std::size_t outputBytes_ = 0;
  std::size_t events_ = 0;
  std::chrono::steady_clock::time_point lastProgress_;
  std::function<void()> abort_;
  int cols_;
  int rows_;
  const bool wantEvents_;
  bool closed_ = false;
  bool kicked_ = false;
};

}  // namespace hv::session
