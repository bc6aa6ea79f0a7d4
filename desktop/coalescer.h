// Gathers a session's terminal output and sends it to the page as "term:out:<sid>" events of
// standard Base64: at once when 32,768 bytes or more have gathered, else when a one-shot timer
// started by the first byte after the last send expires. Bytes are never dropped, split out of
// order or sent twice; events of one session leave in the order of their bytes, because each is
// emitted under the lock (the emit itself only queues, it never waits).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace hv::desktop {

inline constexpr std::size_t kCoalesceBytes = 32768;
inline constexpr std::chrono::milliseconds kCoalesceDelay{8};

class outCoalescer : public std::enable_shared_from_this<outCoalescer> {
 public:
  // Queues one event; must not block.
  using Emit = std::function<void(const std::string& name, std::string base64)>;
  // Calls `fire` once after `delay` (a timer that cannot be stopped; a stale one is ignored).
  using StartTimer =
      std::function<void(std::chrono::milliseconds delay, std::function<void()> fire)>;

  static std::shared_ptr<outCoalescer> Make(std::string sid, Emit emit, StartTimer timer,
                                            std::chrono::milliseconds delay = kCoalesceDelay);

  void push(std::string_view bytes);
  // Sends what has gathered now (nothing when empty) and forgets the pending timer.
  void flush();

 private:
  outCoalescer(std::string sid, Emit emit, StartTimer timer, std::chrono::milliseconds delay);
  void onTimer(std::uint64_t generation);
  void flushLocked();

  const std::string name_;  // "term:out:" + sid
  const Emit emit_;
  const StartTimer timer_;
  const std::chrono::milliseconds delay_;
  std::mutex mu_;
  std::string buf_;
  bool timerPending_ = false;
  std::uint64_t generation_ = 0;  // of the pending timer; bumped when it is stopped
};

}  // namespace hv::desktop
