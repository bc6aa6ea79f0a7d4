// The notifier against the fake notification service on a private session bus.
#include "desktop/notify/notifier.h"

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/sys/test_log.h"
#include "tests/fakes/notify/fake_notify.h"

namespace hv::desktop {
namespace {

using namespace std::chrono_literals;
using fakes::FakeNotifications;
using fakes::PrivateBus;

template <class F>
bool eventually(F pred) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// Timers the test fires by hand, in the order they were set.
struct Clock {
  std::mutex mu;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;

  Notifier::After After() {
    return [this](std::chrono::milliseconds d, std::function<void()> fn) {
      std::lock_guard lock(mu);
      timers.emplace_back(d, std::move(fn));
    };
  }
  std::size_t Count() {
    std::lock_guard lock(mu);
    return timers.size();
  }
  void Fire(std::size_t i) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu);
      fn = timers.at(i).second;
    }
    fn();
  }
};

// A private bus named by the environment, as the desktop session names its own.
struct Bus {
  Bus() { setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1); }
  ~Bus() { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }
  PrivateBus bus;
};

std::size_t closes(const FakeNotifications& fake) {
  std::size_t n = 0;
  for (const auto& c : fake.Calls()) n += c.method == "CloseNotification";
  return n;
}

TEST(Notifier, ANewerBalloonReplacesTheShownOneAndOnlyTheNewestExpiryCloses) {
  Bus bus;
  ASSERT_FALSE(bus.bus.Address().empty());
  FakeNotifications fake(bus.bus.Address());
  ASSERT_TRUE(fake.Owned());
  Clock clock;
  Notifier n({.after = clock.After()});

  n.Notify("first", "one", [] {});
  ASSERT_TRUE(fake.WaitCalls(1));
  // Ten seconds later, the second.
  n.Notify("second", "two", [] {});
  ASSERT_TRUE(fake.WaitCalls(2));
  auto calls = fake.Calls();
  EXPECT_EQ(calls[0].replacesId, 0u);
  EXPECT_EQ(calls[1].replacesId, calls[0].id);
  EXPECT_EQ(fake.Shown(), std::vector<std::uint32_t>{calls[0].id});
  n.Flush();
  ASSERT_EQ(clock.Count(), 2u);
  EXPECT_EQ(clock.timers[0].first, 20s);

  clock.Fire(0);  // 20 s after the first: the second is still fresh
  n.Flush();
  EXPECT_EQ(closes(fake), 0u);
  EXPECT_EQ(fake.Shown().size(), 1u);

  clock.Fire(1);  // 20 s after the second
  ASSERT_TRUE(fake.WaitCalls(3));
  EXPECT_EQ(fake.Calls()[2].method, "CloseNotification");
  EXPECT_EQ(fake.Calls()[2].id, calls[0].id);
  EXPECT_TRUE(fake.Shown().empty());
}

TEST(Notifier, OnlyTheNewestBalloonsClickActsAndOnlyOnce) {
  Bus bus;
  FakeNotifications fake(bus.bus.Address());
  Clock clock;
  Notifier n({.after = clock.After()});
  std::atomic<int> first{0}, second{0}, third{0};

  n.Notify("first", "one", [&] { ++first; });
  n.Notify("second", "two", [&] { ++second; });
  ASSERT_TRUE(fake.WaitCalls(2));
  const std::uint32_t id = fake.Calls()[1].id;
  fake.Click(id);
  ASSERT_TRUE(eventually([&] { return second == 1; }));
  fake.Click(id);  // a stale signal for a balloon that is gone

  // A third balloon and its click: the stale click before it was seen first.
  n.Notify("third", "three", [&] { ++third; });
  ASSERT_TRUE(eventually([&] { return fake.Calls().back().method == "Notify"; }));
  fake.Click(fake.Calls().back().id);
  ASSERT_TRUE(eventually([&] { return third == 1; }));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);

  // Expiry after a click closes nothing more.
  n.Flush();
  const std::size_t before = closes(fake);
  for (std::size_t i = 0; i < clock.Count(); ++i) clock.Fire(i);
  n.Flush();
  n.Flush();
  EXPECT_EQ(closes(fake), before);
}

TEST(Notifier, ABalloonTheServiceClosedHasNoClickAnyMore) {
  Bus bus;
  FakeNotifications fake(bus.bus.Address());
  Clock clock;
  Notifier n({.after = clock.After()});
  std::atomic<int> clicked{0}, later{0};
  n.Notify("t", "b", [&] { ++clicked; });
  ASSERT_TRUE(fake.WaitCalls(1));
  const std::uint32_t id = fake.Calls()[0].id;
  fake.Dismiss(id);
  fake.Click(id);
  n.Notify("t2", "b2", [&] { ++later; });
  ASSERT_TRUE(fake.WaitCalls(2));
  fake.Click(fake.Calls()[1].id);
  ASSERT_TRUE(eventually([&] { return later == 1; }));
  EXPECT_EQ(clicked, 0);
}

TEST(Notifier, SendsTheAppsNameAndCutEscapedTexts) {
  Bus bus;
  FakeNotifications fake(bus.bus.Address());
  Clock clock;
  Notifier n({.after = clock.After()});
  n.Notify(std::string(100, 'T'), "<b>done</b> & \"ok\"", [] {});
  n.Notify(std::string("a\0b", 3), std::string("x\xff", 2), [] {});
  ASSERT_TRUE(fake.WaitCalls(2));
  auto c = fake.Calls();
  EXPECT_EQ(c[0].appName, "Harvelin");
  EXPECT_EQ(c[0].desktopEntry, "harvelin");
  EXPECT_EQ(c[0].summary, std::string(63, 'T'));
  EXPECT_EQ(c[0].body, "&lt;b&gt;done&lt;/b&gt; &amp; &quot;ok&quot;");
  EXPECT_EQ(c[0].actions.at(0), "default");
  EXPECT_EQ(c[1].summary, "a");
  EXPECT_EQ(c[1].body, "x\xef\xbf\xbd");
}

std::string times(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(BalloonTexts, CutToTheirFieldsAndValid) {
  const std::string_view bad = "\xef\xbf\xbd";  // what an invalid byte becomes
  struct Case {
    std::string in, title, body;
  } cases[] = {
      {std::string(300, 'x'), std::string(63, 'x'), std::string(255, 'x')},
      {std::string(70, '\xc3'), times(bad, 63), times(bad, 70)},
      {"\xc3\xa9" + std::string(70, 'e'), "\xc3\xa9" + std::string(62, 'e'),
       "\xc3\xa9" + std::string(70, 'e')},
      {"a<b", "a<b", "a&lt;b"},
      {std::string("\0x", 2), "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(balloonTitle(c.in), c.title) << c.in;
    EXPECT_EQ(balloonBody(c.in), c.body) << c.in;
  }
}

TEST(Notifier, WithoutAServiceLogsOnceAndNeverBlocks) {
  Bus bus;
  sys::testing::LogCapture log;
  {
    Notifier n({});
    n.Notify("t", "b", [] {});
    n.Notify("t", "b", [] {});
    ASSERT_TRUE(eventually([&] { return log.text().find("notify: ") != std::string::npos; }));
    n.Flush();
    n.Flush();
  }
  const std::string text = log.text();
  EXPECT_EQ(text.find("notify: "), text.rfind("notify: ")) << text;
}

TEST(Notifier, AServiceThatNeverAnswersHoldsOnlyTheNewestBalloon) {
  Bus bus;
  FakeNotifications fake(bus.bus.Address(), FakeNotifications::Mode::silent);
  sys::testing::LogCapture log;
  Notifier n({.callTimeout = 300ms});
  n.Notify("one", "", [] {});
  ASSERT_TRUE(fake.WaitCalls(1));
  n.Notify("two", "", [] {});
  n.Notify("three", "", [] {});
  n.Flush();  // queued behind the unanswered call, not blocked by it
  ASSERT_TRUE(fake.WaitCalls(2));
  EXPECT_EQ(fake.Calls()[1].summary, "three");
  EXPECT_TRUE(log.text().find("notify: notifications unavailable") != std::string::npos)
      << log.text();
}

}  // namespace
}  // namespace hv::desktop
