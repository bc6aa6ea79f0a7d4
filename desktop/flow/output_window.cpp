#include "desktop/flow/output_window.h"

#include <algorithm>

namespace hv::desktop {

void OutputWindow::acked(std::int64_t bytes, Clock::time_point now) {
  inInterval_ += bytes;
  const auto elapsed = now - since_;
  if (elapsed < kRateInterval) return;
  const double perWindowTime = static_cast<double>(inInterval_) * kWindowTime / elapsed;
  window_ =
      std::clamp(static_cast<std::int64_t>(perWindowTime), kMinOutputWindow, kMaxOutputWindow);
  since_ = now;
  inInterval_ = 0;
}

}  // namespace hv::desktop
