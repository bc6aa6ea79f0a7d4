#include "desktop/coalescer.h"

#include <map>
#include <random>

#include <gtest/gtest.h>

#include "internal/sys/base64.h"

namespace hv::desktop {
namespace {

using namespace std::chrono_literals;

// A coalescer on a hand-driven clock: timers fire when Advance passes their deadline.
class Clocked {
 public:
  Clocked()
      : c_(outCoalescer::Make(
            "s1",
            [this](const std::string& name, std::string b64) {
              EXPECT_EQ(name, "term:out:s1");
              events.push_back({now_, *sys::DecodeBase64(b64)});
            },
            [this](std::chrono::milliseconds d, std::function<void()> fire) {
              timers_.emplace(now_ + d, std::move(fire));
            })) {}

  outCoalescer& operator*() { return *c_; }
  outCoalescer* operator->() { return c_.get(); }

  void Advance(std::chrono::milliseconds d) {
    auto until = now_ + d;
    while (!timers_.empty() && timers_.begin()->first <= until) {
      auto it = timers_.begin();
      now_ = it->first;
      auto fire = std::move(it->second);
      timers_.erase(it);
      fire();
    }
    now_ = until;
  }

  struct Sent {
    std::chrono::milliseconds at;
    std::string bytes;
  };
  std::vector<Sent> events;

 private:
  std::chrono::milliseconds now_{0};
  std::multimap<std::chrono::milliseconds, std::function<void()>> timers_;
  std::shared_ptr<outCoalescer> c_;
};

TEST(Coalescer, SizeAndTimerRules) {
  {
    Clocked c;
    c->push(std::string(40000, 'x'));  // one event at once, not split at 32768
    ASSERT_EQ(c.events.size(), 1u);
    EXPECT_EQ(c.events[0].bytes.size(), 40000u);
  }
  {
    Clocked c;
    c->push(std::string(32767, 'x'));
    c.Advance(7ms);
    EXPECT_TRUE(c.events.empty());
    c->push("y");  // the 32768th byte sends at once
    ASSERT_EQ(c.events.size(), 1u);
    EXPECT_EQ(c.events[0].bytes.size(), 32768u);
    EXPECT_EQ(c.events[0].at, 7ms);
    c.Advance(20ms);  // the stopped timer sends nothing
    EXPECT_EQ(c.events.size(), 1u);
  }
  {
    Clocked c;
    c->push("a");
    c.Advance(5ms);
    c->push("b");  // the timer is not restarted
    c.Advance(3ms);
    ASSERT_EQ(c.events.size(), 1u);
    EXPECT_EQ(c.events[0].bytes, "ab");
    EXPECT_EQ(c.events[0].at, 8ms);
  }
  {
    Clocked c;
    c->flush();  // nothing gathered: nothing sent
    c->push("z");
    c->flush();
    c.Advance(50ms);
    ASSERT_EQ(c.events.size(), 1u);
    EXPECT_EQ(c.events[0].bytes, "z");
  }
}

TEST(Coalescer, TrickleGivesAnEventEveryEightMilliseconds) {
  Clocked c;
  for (int i = 0; i < 80; ++i) {
    c->push(std::string(100, 'a'));
    c.Advance(1ms);
  }
  ASSERT_EQ(c.events.size(), 10u);
  for (std::size_t i = 0; i < c.events.size(); ++i) {
    EXPECT_EQ(c.events[i].bytes.size(), 800u);
    EXPECT_EQ(c.events[i].at, std::chrono::milliseconds(8 * (i + 1)));
  }
}

TEST(Coalescer, RandomPushesFlushesAndTimersLoseNothing) {
  std::mt19937 rng(42);
  for (int round = 0; round < 50; ++round) {
    Clocked c;
    std::string input;
    for (int step = 0; step < 200; ++step) {
      switch (rng() % 4) {
        case 0:
        case 1: {
          std::string chunk(rng() % (rng() % 8 == 0 ? 50000 : 600), '\0');
          for (auto& b : chunk) b = static_cast<char>(rng());
          input += chunk;
          c->push(chunk);
          break;
        }
        case 2:
          c->flush();
          break;
        case 3:
          c.Advance(std::chrono::milliseconds(rng() % 12));
          break;
      }
    }
    c->flush();
    std::string output;
    for (const auto& e : c.events) {
      EXPECT_FALSE(e.bytes.empty());
      output += e.bytes;
    }
    ASSERT_EQ(output, input) << "round " << round;
  }
}

}  // namespace
}  // namespace hv::desktop
