#include "desktop/flow/output_window.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace hv::desktop {
namespace {

using namespace std::chrono_literals;

// Acknowledgements at given times (ms from the start) and the window after the last of them.
TEST(OutputWindow, FollowsThePagesRecentRate) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, int>> acks;  // bytes, at ms
    std::int64_t window;
  };
  const std::vector<Case> cases = {
      {"no acknowledgement yet", {}, kMinOutputWindow},
      {"an interval not over yet counts nothing", {{2 << 20, 50}}, kMinOutputWindow},
      {"a quarter second of the rate", {{200 << 10, 50}, {200 << 10, 100}}, 1000 << 10},
      {"no more than the largest", {{8 << 20, 100}}, kMaxOutputWindow},
      {"a slow page keeps the smallest", {{16 << 10, 100}, {16 << 10, 200}}, kMinOutputWindow},
      {"the latest interval decides", {{8 << 20, 100}, {40 << 10, 200}}, kMinOutputWindow},
      {"a long pause is a slow interval", {{4 << 20, 100}, {4 << 20, 10100}}, kMinOutputWindow},
      {"it grows back", {{100 << 10, 100}, {2 << 20, 400}}, (2 << 20) * 250 / 300},
  };
  for (const auto& c : cases) {
    const auto start = OutputWindow::Clock::time_point() + 1h;
    OutputWindow w(start);
    for (auto [bytes, ms] : c.acks) w.acked(bytes, start + std::chrono::milliseconds(ms));
    EXPECT_EQ(w.bytes(), c.window) << c.name;
  }
}

}  // namespace
}  // namespace hv::desktop
