// The link machine through the App's methods, against scripted dials and links, with its
// timings scaled down: one "second" of the schedule is kUnit here.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/parse.hpp>

#include "desktop/app.h"
#include "desktop/flow/input_queue.h"
#include "desktop/test_support.h"
#include "internal/co/coro.h"
#include "internal/sys/base64.h"
#include "internal/sys/test_env.h"
#include "internal/webwin/call_pool.h"
#include "internal/webwin/dispatch.h"

namespace hv::desktop::remote {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using desktop::testing::Recorder;
using sys::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr auto kUnit = std::chrono::milliseconds(25);

Timings scaled() {
  Timings t;
  t.openerWait = 90 * kUnit;
  t.directBudget = 20 * kUnit;
  t.relayBudget = 12 * kUnit;
  t.roundGap = 2 * kUnit;
  t.p2pBackoff = 30 * kUnit;
  t.p2pBackoffMax = 300 * kUnit;
  t.relayRetry = 1 * kUnit;
  t.relayRetryMax = 15 * kUnit;
  t.upgradeSchedule = {8 * kUnit, 25 * kUnit};
  t.upgradeTicker = 45 * kUnit;
  return t;
}

// A link whose end the test decides; it records what the session sends on it.
class FakeLink final : public rlink {
 public:
  FakeLink(asio::any_io_executor ex, bool direct, bool e2e) : rlink(std::move(ex), direct, e2e) {}

  asio::awaitable<TextResult<void>> write(std::string bytes) override {
    std::lock_guard lock(mu_);
    writes_.push_back(std::move(bytes));
    wrote_.notify_all();
    co_return TextResult<void>();
  }
  asio::awaitable<TextResult<void>> resize(int cols, int rows) override {
    std::lock_guard lock(mu_);
    writes_.push_back("resize " + std::to_string(cols) + "x" + std::to_string(rows));
    wrote_.notify_all();
    co_return TextResult<void>();
  }
  void close() override {
    closed_ = true;
    end(false, false);
  }
  void start(LinkSink sink) override {
    std::lock_guard lock(mu_);
    sink_ = std::move(sink);
    started_ = true;
  }

  // From the test's thread.
  void output(std::string bytes) {
    asio::post(executor(), [self = shared(), bytes] { self->sink_.onData(bytes); });
  }
  void event(std::string json) {
    asio::post(executor(), [self = shared(), json] { self->sink_.onEvent(json); });
  }
  void end(bool kickedBy, bool exitedBy) {
    asio::post(executor(), [self = shared(), kickedBy, exitedBy] {
      if (self->isDone()) return;
      self->kicked = kickedBy;
      self->exited = exitedBy;
      self->markDone();
    });
  }
  bool closed() const { return closed_; }
  bool started() {
    std::lock_guard lock(mu_);
    return started_;
  }
  // What was written once `n` writes are there (input is written after its call returns), or
  // after a while.
  std::vector<std::string> writes(std::size_t n = 0) {
    std::unique_lock lock(mu_);
    wrote_.wait_for(lock, 5s, [&] { return writes_.size() >= n; });
    return writes_;
  }

 private:
  std::shared_ptr<FakeLink> shared() {
    return std::static_pointer_cast<FakeLink>(shared_from_this());
  }
  std::atomic<bool> closed_{false};
  std::mutex mu_;
  std::condition_variable wrote_;
  LinkSink sink_;
  bool started_ = false;
  std::vector<std::string> writes_;
};

struct DialCall {
  DialKind kind;
  Clock::time_point at;
  std::string sid;
  std::pair<int, int> size;
  std::shared_ptr<FakeLink> link;  // the link it gave, if any
};

// What a scripted dial does: fail with `error`, answer "gone", or give a link; after `takes`.
struct Step {
  std::string error;
  bool gone = false;
  bool link = false;
  bool e2e = false;
  std::string id = "s1";
  Duration takes{};
  bool exitsAtOnce = false;  // the host's exit follows the link at once
};
Step fail(std::string error = "no route", Duration takes = {}) {
  return {.error = std::move(error), .takes = takes};
}
Step up(bool e2e = false, Duration takes = {}) {
  return {.link = true, .e2e = e2e, .takes = takes};
}
Step goneStep() {
  return {.gone = true};
}

// Dials by script: one queue of steps per kind; an empty queue fails.
class FakeDials {
 public:
  void push(DialKind kind, Step s) {
    std::lock_guard lock(mu_);
    (kind == DialKind::direct ? direct_ : relay_).push_back(std::move(s));
  }
  DialFn fn() {
    return [this](remoteSession& s, DialKind kind,
                  Clock::time_point deadline) -> asio::awaitable<DialOutcome> {
      Step step;
      std::size_t index;
      {
        std::lock_guard lock(mu_);
        auto& q = kind == DialKind::direct ? direct_ : relay_;
        if (!q.empty()) {
          step = q.front();
          q.pop_front();
        } else {
          step = fail("unscripted");
        }
        calls_.push_back({kind, Clock::now(), s.sid(), s.size(), nullptr});
        index = calls_.size() - 1;
      }
      auto ex = co_await asio::this_coro::executor;
      if (step.takes > Duration::zero()) {
        asio::steady_timer t(ex, std::min(step.takes, deadline - Clock::now()));
        co_await t.async_wait(co::kAwait);
      }
      if (step.gone) co_return DialOutcome{.gone = true, .error = "session-gone"};
      if (!step.link) co_return DialOutcome{.error = step.error};
      auto link = makeLink<FakeLink>(ex, kind == DialKind::direct, step.e2e);
      {
        std::lock_guard lock(mu_);
        calls_[index].link = link;
      }
      if (step.exitsAtOnce) link->end(false, true);
      co_return DialOutcome{.link = link, .id = step.id};
    };
  }
  std::vector<DialCall> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Lets go of the links, which go with the App that made them.
  void forgetLinks() {
    std::lock_guard lock(mu_);
    for (auto& c : calls_) c.link.reset();
  }
  std::vector<DialCall> calls(DialKind kind) {
    std::vector<DialCall> out;
    for (auto& c : calls()) {
      if (c.kind == kind) out.push_back(c);
    }
    return out;
  }
  // Waits until `n` dials of `kind` were made; the last of them.
  DialCall waitCall(DialKind kind, std::size_t n, std::chrono::milliseconds limit = 5s) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      auto c = calls(kind);
      if (c.size() >= n) return c[n - 1];
      std::this_thread::sleep_for(2ms);
    }
    ADD_FAILURE() << "no dial " << n << " of kind " << static_cast<int>(kind);
    return {};
  }

 private:
  std::mutex mu_;
  std::deque<Step> direct_, relay_;
  std::vector<DialCall> calls_;
};

// The events of one session (name without the id, value), in order.
std::vector<std::string> eventsOf(const std::vector<webwin::Event>& all, const std::string& sid) {
  std::vector<std::string> out;
  for (const auto& e : all) {
    auto colon = e.name.rfind(':');
    if (colon == std::string::npos || e.name.substr(colon + 1) != sid) continue;
    std::string name = e.name.substr(0, colon + 1);
    auto v = json::parse(e.value);
    std::string value = v.is_string() ? std::string(v.as_string()) : json::serialize(v);
    if (name == "term:out:") value = *sys::DecodeBase64(value);
    out.push_back(name + value);
  }
  return out;
}

double unitsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a) / std::chrono::duration<double>(kUnit);
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class LinkMachine : public ::testing::Test {
 protected:
  LinkMachine() { remake(scaled()); }
  ~LinkMachine() override {
    dials_.forgetLinks();
    app_.reset();
  }

  void remake(Timings t) {
    dials_.forgetLinks();
    app_.reset();
    Settings s;
    s.pinsPath = dir_ / "pins.json";
    s.remoteTimings = t;
    s.timings.coalesce = std::chrono::milliseconds(1);
    s.remoteDial = dials_.fn();
    app_ = std::make_unique<App>(s);
    app_->SetHost(rec_.Host());
  }

  TextResult<std::string> open(std::string key = "k1", std::string sid = "") {
    return app_->OpenRemoteSession(key, "http://127.0.0.1:1", "acct",
                                   json::object{{"hostId", "h1"}, {"token", "t"}, {"pubKey", ""}},
                                   "bash", 120, 30, "", sid, "", "");
  }
  // Waits until the session's events hold `count` events named `name`.
  bool waitEvent(const std::string& sid, const std::string& name, std::size_t count = 1,
                 std::chrono::milliseconds limit = 5s) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      std::size_t n = 0;
      for (const auto& e : eventsOf(rec_.Events(), sid)) n += e.starts_with(name);
      if (n >= count) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  std::vector<std::string> events(const std::string& sid = "s1") {
    return eventsOf(rec_.Events(), sid);
  }

  TempDir dir_;
  FakeDials dials_;
  Recorder rec_;
  std::unique_ptr<App> app_;
};

// A host that only the relay reaches: one direct round of three attempts two units apart, the
// relay, forced upgrades 8 units after the relay link and 25 after the first ended, then the
// ticker, which waits out the back-off (60 units after the doubled round) since the last failure.
TEST_F(LinkMachine, RelayOnlyHostRunsTheRoundThenTheScheduleAndTheGatedTicker) {
  dials_.push(DialKind::relay, up());
  auto sid = open();
  ASSERT_TRUE(sid) << sid.error().text;
  EXPECT_EQ(*sid, "s1");
  auto third = dials_.waitCall(DialKind::direct, 6, 200 * kUnit);
  auto direct = dials_.calls(DialKind::direct);
  auto relay = dials_.calls(DialKind::relay);
  ASSERT_EQ(relay.size(), 1u);
  ASSERT_GE(direct.size(), 6u);
  EXPECT_GE(unitsBetween(direct[0].at, direct[1].at), 2);
  EXPECT_GE(unitsBetween(direct[1].at, direct[2].at), 2);
  const auto relayAt = relay[0].at;
  EXPECT_GE(unitsBetween(direct[2].at, relayAt), 0);
  EXPECT_NEAR(unitsBetween(relayAt, direct[3].at), 8, 3);
  EXPECT_NEAR(unitsBetween(direct[3].at, direct[4].at), 25, 3);
  // Ticks at 45 and 90 fall within 60 of the last failure (at 33); the one at 135 does not.
  EXPECT_NEAR(unitsBetween(relayAt, third.at), 135, 5);
  EXPECT_THAT(events(), ElementsAre("term:link:relay", "term:e2e:0"));
}

// UseRelayNow during the round's first attempt: that attempt runs to its end, no second one.
TEST_F(LinkMachine, UseRelayNowEndsTheRoundBeforeItsNextAttempt) {
  dials_.push(DialKind::direct, fail("slow", 6 * kUnit));
  dials_.push(DialKind::relay, up());
  std::thread page([&] {
    dials_.waitCall(DialKind::direct, 1);
    app_->UseRelayNow("k1");
    app_->UseRelayNow("k1");  // one signal at most is queued
    app_->UseRelayNow("nobody");
  });
  auto sid = open();
  page.join();
  ASSERT_TRUE(sid) << sid.error().text;
  auto calls = dials_.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, DialKind::direct);
  EXPECT_EQ(calls[1].kind, DialKind::relay);
  EXPECT_GE(unitsBetween(calls[0].at, calls[1].at), 5.5);
  // The second signal was not kept for the next round: the first scheduled upgrade still dials.
  dials_.waitCall(DialKind::direct, 2, 20 * kUnit);
}

// TryUpgradeP2p on the relay: the direct link replaces the relay link without "term:reconn:",
// the relay link is closed and output continues from the direct link. No scheduled upgrade or
// tick falls within the test, however slowly the machine runs it.
TEST_F(LinkMachine, UpgradeMovesToDirectWithoutReconnecting) {
  Timings t = scaled();
  t.upgradeSchedule = {};
  t.upgradeTicker = 10000 * kUnit;
  remake(t);
  for (int i = 0; i < 3; ++i) dials_.push(DialKind::direct, fail());
  dials_.push(DialKind::relay, up());
  dials_.push(DialKind::direct, up(true));
  auto sid = open();
  ASSERT_TRUE(sid);
  auto relay = dials_.waitCall(DialKind::relay, 1).link;
  ASSERT_TRUE(relay);
  relay->output("via relay ");
  ASSERT_TRUE(waitEvent("s1", "term:out:via relay"));
  app_->TryUpgradeP2p("s1");
  auto direct = dials_.waitCall(DialKind::direct, 4).link;
  ASSERT_TRUE(waitEvent("s1", "term:e2e:1"));
  ASSERT_TRUE(direct);
  direct->output("via direct");
  ASSERT_TRUE(waitEvent("s1", "term:out:via direct"));
  EXPECT_TRUE(relay->closed());
  EXPECT_TRUE(app_->RemoteIsDirect("s1"));
  EXPECT_TRUE(app_->RemoteIsE2E("s1"));
  EXPECT_THAT(events(), ElementsAre("term:link:relay", "term:e2e:0", "term:out:via relay ",
                                    "term:live:", "term:link:direct", "term:e2e:1",
                                    "term:out:via direct", "term:live:"));
  ASSERT_TRUE(app_->SendRemoteInput("s1", sys::EncodeBase64("ls\r")));
  EXPECT_THAT(direct->writes(1), ElementsAre("ls\r"));
}

// Every link starts with the host's replay of the session's output: the page hears where it ends
// ("term:live:" after the link's first frame), on the first link, after a reconnect, and on a
// link whose first frame is an event (the session had no output).
TEST_F(LinkMachine, TheReplayOfEachLinkIsMarkedWhereItEnds) {
  dials_.push(DialKind::direct, up());
  ASSERT_TRUE(open());
  auto first = dials_.waitCall(DialKind::direct, 1).link;
  ASSERT_TRUE(first);
  first->output("ring \x1b[6n");
  first->output("live");
  ASSERT_TRUE(waitEvent("s1", "term:out:live"));
  dials_.push(DialKind::direct, up());
  first->end(false, false);
  auto second = dials_.waitCall(DialKind::direct, 2).link;
  ASSERT_TRUE(second);
  second->event(R"({"type":"foreground"})");
  second->output("after");
  ASSERT_TRUE(waitEvent("s1", "term:out:after"));
  EXPECT_THAT(events(),
              ElementsAre("term:link:direct", "term:e2e:0", "term:out:ring \x1b[6n", "term:live:",
                          "term:out:live", "term:reconn:", "term:link:direct", "term:e2e:0",
                          "term:live:", R"(term:event:{"type":"foreground"})", "term:out:after"));
}

// A direct link that drops: "term:reconn:", then at once a new direct round (no failure is on
// record); the next attach carries the size set meanwhile; the host then says the session is
// gone: "term:gone:" and the session leaves the table.
TEST_F(LinkMachine, ReconnectsAtOnceThenEndsGoneWithOneTerminalEvent) {
  dials_.push(DialKind::direct, up());
  auto sid = open();
  ASSERT_TRUE(sid);
  auto first = dials_.waitCall(DialKind::direct, 1).link;
  ASSERT_TRUE(first);
  EXPECT_EQ(dials_.calls()[0].size, std::pair(120, 30));
  ASSERT_TRUE(app_->ResizeRemoteSession("s1", 100, 40));
  dials_.push(DialKind::direct, fail("host busy", 6 * kUnit));
  first->end(false, false);
  ASSERT_TRUE(waitEvent("s1", "term:reconn:"));
  EXPECT_TRUE(app_->ResizeRemoteSession("s1", 90, 20));  // the ended link still takes it
  auto second = dials_.waitCall(DialKind::direct, 2);
  EXPECT_LT(unitsBetween(dials_.calls()[0].at, second.at), 30);
  dials_.push(DialKind::direct, goneStep());
  dials_.waitCall(DialKind::direct, 3);
  ASSERT_TRUE(waitEvent("s1", "term:gone:"));
  EXPECT_EQ(dials_.calls(DialKind::direct)[2].size, std::pair(90, 20));
  EXPECT_THAT(first->writes(2), ElementsAre("resize 100x40", "resize 90x20"));
  std::this_thread::sleep_for(10 * kUnit);
  EXPECT_THAT(events(),
              ElementsAre("term:link:direct", "term:e2e:0", "term:reconn:", "term:gone:"));
  EXPECT_EQ(app_->SendRemoteInput("s1", "").error().text, "no such session");
  EXPECT_EQ(dials_.calls().size(), 3u);
}

// The host's exit or kick ends the session: the output first, then exactly one terminal event,
// and the session leaves the table.
TEST_F(LinkMachine, ExitOrKickEndsTheSessionWithOutputFirst) {
  struct Case {
    std::string id;
    bool kicked, exited;
    std::string last;
  };
  for (const Case& c :
       {Case{"e1", false, true, "term:exit:"}, Case{"k1", true, false, "term:kicked:"}}) {
    SCOPED_TRACE(c.last);
    Step step = up();
    step.id = c.id;
    dials_.push(DialKind::direct, step);
    auto sid = open("key-" + c.id);
    ASSERT_TRUE(sid);
    EXPECT_EQ(*sid, c.id);
    auto link = dials_.calls(DialKind::direct).back().link;
    ASSERT_TRUE(link);
    link->output("last words");
    link->end(c.kicked, c.exited);
    ASSERT_TRUE(waitEvent(c.id, c.last));
    std::this_thread::sleep_for(10 * kUnit);
    EXPECT_THAT(events(c.id), ElementsAre("term:link:direct", "term:e2e:0", "term:out:last words",
                                          "term:live:", c.last));
    EXPECT_FALSE(app_->RemoteIsDirect(c.id));
  }
  EXPECT_EQ(dials_.calls().size(), 2u);
}

// What the opener returns when no link comes up: the relay's first error (after the direct
// round), "session-gone", or "connect timed out"; a link that comes up after that is closed at
// once and never announced.
TEST_F(LinkMachine, OpenerReturnsTheFirstFatalErrorOrTimesOut) {
  for (int i = 0; i < 3; ++i) dials_.push(DialKind::direct, fail());
  dials_.push(DialKind::relay, fail("websocket: close 1008 (policy violation): host_too_low"));
  EXPECT_EQ(open().error().text, "websocket: close 1008 (policy violation): host_too_low");
  EXPECT_EQ(dials_.calls().size(), 4u);

  dials_.push(DialKind::direct, goneStep());
  EXPECT_EQ(open("k2", "s7").error().text, "session-gone");
  EXPECT_EQ(dials_.calls().size(), 5u);
  EXPECT_EQ(dials_.calls().back().sid, "s7");

  Timings t = scaled();
  t.openerWait = 6 * kUnit;
  remake(t);
  for (int i = 0; i < 3; ++i) dials_.push(DialKind::direct, fail());
  dials_.push(DialKind::relay, up(false, 8 * kUnit));
  EXPECT_EQ(open().error().text, "connect timed out");
  std::shared_ptr<FakeLink> late;
  ASSERT_TRUE(eventually([&] {
    auto relay = dials_.calls(DialKind::relay);
    if (relay.size() == 2) late = relay[1].link;
    return late && late->closed();
  }));
  EXPECT_FALSE(late->started());
  EXPECT_THAT(events(), ElementsAre());
}

// The methods by session state: unknown, connecting (registered under its key), up, closed.
TEST_F(LinkMachine, MethodsAnswerBySessionState) {
  EXPECT_EQ(app_->SendRemoteInput("nope", "aGk=").error().text, "no such session");
  EXPECT_EQ(app_->ResizeRemoteSession("nope", 80, 24).error().text, "no such session");
  EXPECT_FALSE(app_->RemoteIsDirect("nope"));
  app_->CloseRemoteSession("nope");

  dials_.push(DialKind::direct, up(false, 6 * kUnit));
  std::thread page([&] {
    dials_.waitCall(DialKind::direct, 1);
    EXPECT_EQ(app_->SendRemoteInput("k1", "aGk=").error().text, "link not ready");
    EXPECT_TRUE(app_->ResizeRemoteSession("k1", 100, 50));
  });
  auto sid = open();
  page.join();
  ASSERT_TRUE(sid);
  EXPECT_FALSE(app_->RemoteIsDirect("k1"));  // the key's entry went with the call
  auto link = dials_.calls()[0].link;
  auto bad = app_->SendRemoteInput("s1", "not base64!");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text, "link not ready");
  ASSERT_TRUE(app_->SendRemoteInput("s1", "aGk="));
  EXPECT_THAT(link->writes(1), ElementsAre("hi"));

  app_->CloseRemoteSession("s1");
  EXPECT_TRUE(link->closed());
  EXPECT_EQ(app_->SendRemoteInput("s1", "aGk=").error().text, "no such session");
  std::this_thread::sleep_for(40 * kUnit);
  EXPECT_EQ(dials_.calls().size(), 1u);
  auto seen = events();
  EXPECT_LE(std::count(seen.begin(), seen.end(), "term:reconn:"), 1);
  for (const auto& e : seen) EXPECT_THAT(e, ::testing::Not(HasSubstr("gone")));
}

// A connection key that names a live session leaves that session in the table.
TEST_F(LinkMachine, KeyEqualToALiveSessionIdLeavesItAlone) {
  dials_.push(DialKind::direct, up());
  ASSERT_TRUE(open("k1"));
  Step other = up();
  other.id = "s2";
  dials_.push(DialKind::direct, other);
  auto second = open("s1");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "s2");
  EXPECT_TRUE(app_->RemoteIsDirect("s1"));
  EXPECT_TRUE(app_->RemoteIsDirect("s2"));
  ASSERT_TRUE(app_->SendRemoteInput("s1", "aGk="));
  EXPECT_THAT(dials_.calls()[0].link->writes(1), ElementsAre("hi"));
}

// Relay redials after a relay link ended, while the direct back-off runs: 1, 2, 4 units apart.
TEST_F(LinkMachine, RelayRedialsBackOff) {
  for (int i = 0; i < 3; ++i) dials_.push(DialKind::direct, fail());
  dials_.push(DialKind::relay, up());
  ASSERT_TRUE(open());
  dials_.calls(DialKind::relay)[0].link->end(false, false);
  ASSERT_TRUE(waitEvent("s1", "term:reconn:"));
  dials_.waitCall(DialKind::relay, 5);
  auto relay = dials_.calls(DialKind::relay);
  for (std::size_t i = 2; i < 5; ++i) {
    double gap = unitsBetween(relay[i - 1].at, relay[i].at);
    double want = 1 << (i - 2);
    EXPECT_GE(gap, want);
    EXPECT_LT(gap, want + 3);
  }
  EXPECT_EQ(dials_.calls(DialKind::direct).size(), 3u);
}

// One link machine per session id: opening an id that is open closes the open session, which
// then sends nothing more; input goes to the new one.
TEST_F(LinkMachine, ReopeningAnOpenIdClosesTheOpenSession) {
  dials_.push(DialKind::direct, up());
  ASSERT_TRUE(open("k1"));
  auto old = dials_.waitCall(DialKind::direct, 1).link;
  dials_.push(DialKind::direct, up());
  auto again = open("k2", "s1");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "s1");
  auto fresh = dials_.waitCall(DialKind::direct, 2).link;
  EXPECT_TRUE(old->closed());
  ASSERT_TRUE(app_->SendRemoteInput("s1", sys::EncodeBase64("hi")));
  EXPECT_THAT(fresh->writes(1), ElementsAre("hi"));
  std::this_thread::sleep_for(40 * kUnit);
  EXPECT_THAT(old->writes(), ElementsAre());
  EXPECT_EQ(dials_.calls().size(), 2u);  // the closed one never reconnects
  EXPECT_THAT(events(),
              ElementsAre("term:link:direct", "term:e2e:0", "term:link:direct", "term:e2e:0"));
  app_->CloseRemoteSession("s1");
  EXPECT_TRUE(fresh->closed());
}

// A session whose first link ends before the opener returns is not left in the table.
TEST_F(LinkMachine, SessionEndingAtOnceLeavesNoEntry) {
  for (int i = 0; i < 20; ++i) {
    Step step = up();
    step.id = "x" + std::to_string(i);
    step.exitsAtOnce = true;
    dials_.push(DialKind::direct, step);
    auto sid = open("k" + std::to_string(i));
    ASSERT_TRUE(sid);
    ASSERT_TRUE(waitEvent(*sid, "term:exit:"));
    EXPECT_EQ(app_->SendRemoteInput(*sid, "aGk=").error().text, "no such session");
  }
}

// Input of many calls through the page's call path reaches the link in call order; a paste
// larger than a frame may carry is split, in order.
TEST_F(LinkMachine, InputReachesTheLinkInCallOrder) {
  dials_.push(DialKind::direct, up());
  ASSERT_TRUE(open());
  auto link = dials_.waitCall(DialKind::direct, 1).link;
  webwin::Dispatch dispatch;
  app_->Bind(dispatch);
  webwin::CallPool pool;
  std::string sent;
  for (int i = 0; i < 1000; ++i) {
    std::string one(1, char('a' + i % 26));
    sent += one;
    dispatch.Run(pool, "SendRemoteInput", {"s1", sys::EncodeBase64(one)},
                 [](webwin::CallResult r) { EXPECT_TRUE(r); });
  }
  const std::string paste(300'000, 'p');
  dispatch.Run(pool, "SendRemoteInput", {"s1", sys::EncodeBase64(paste)},
               [](webwin::CallResult r) { EXPECT_TRUE(r); });
  auto writes = link->writes(1000 + 5);
  std::string got;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (i >= 1000) EXPECT_LE(writes[i].size(), kInputFrameBytes);
    got += writes[i];
  }
  EXPECT_EQ(got, sent + paste);
}

}  // namespace
}  // namespace hv::desktop::remote
