// The size of a session's flow window: what the page parsed in kWindowTime at the rate it
// acknowledged lately, within [kMinOutputWindow, kMaxOutputWindow]. Output a page draws slowly
// (a flood of short lines) so keeps a small window, and an interrupt's prompt waits behind at most
// that much; output it draws fast gets the room its throughput needs.
#pragma once

#include <chrono>
#include <cstdint>

namespace hv::desktop {

inline constexpr std::int64_t kMinOutputWindow = 128 << 10;
inline constexpr std::int64_t kMaxOutputWindow = 4 << 20;
inline constexpr std::chrono::milliseconds kWindowTime{250};
// The rate is taken over the acknowledgements of at least this long.
inline constexpr std::chrono::milliseconds kRateInterval{100};

class OutputWindow {
 public:
  using Clock = std::chrono::steady_clock;

  explicit OutputWindow(Clock::time_point start) : since_(start) {}

  // An acknowledgement of `bytes` at `now`.
  void acked(std::int64_t bytes, Clock::time_point now);
  std::int64_t bytes() const { return window_; }

 private:
  Clock::time_point since_;  // the start of the interval being measured
  std::int64_t inInterval_ = 0;
  std::int64_t window_ = kMinOutputWindow;
};

}  // namespace hv::desktop
