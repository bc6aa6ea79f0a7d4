// The desktop client's time limits for the session daemon and the output coalescer's delay.
#pragma once

#include <chrono>

#include "desktop/coalescer.h"

namespace hv::desktop {

using namespace std::chrono_literals;

struct Timings {
  std::chrono::steady_clock::duration dial = 4s;
  // A daemon that accepted but never answers, or stops reading, fails the call instead of
  // holding it for ever.
  std::chrono::steady_clock::duration reply = 10s;
  std::chrono::steady_clock::duration write = 10s;
  std::chrono::milliseconds coalesce = kCoalesceDelay;
};

}  // namespace hv::desktop
