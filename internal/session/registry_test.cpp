#include "internal/session/registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "internal/ipc/ipc.h"
#include "internal/session/fake_pty.h"
#include "internal/sys/log.h"

namespace hv::session {
namespace {

using testing::FakeDetector;
using testing::FakePtyFactory;

std::vector<std::string> drain(Attachment& att) {
  std::vector<std::string> out;
  for (auto& item : att.Take(SIZE_MAX)) {
    out.push_back((item.event ? "event " : "data ") + item.bytes);
  }
  return out;
}

// Captures log lines written while it lives.
class LogCapture {
 public:
  LogCapture() {
    EXPECT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
    sys::SetLogFd(fds_[1]);
  }
  ~LogCapture() {
    sys::SetLogFd(2);
    close(fds_[0]);
    close(fds_[1]);
  }
  std::string Text() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, n);
    return out;
  }

 private:
  int fds_[2];
};

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() : reg_(io_.get_executor(), options()) {}

  RegistryOptions options() {
    RegistryOptions o;
    o.notifyAddr = "127.0.0.1:4321";
    o.notifyExe = "/opt/hv/hvsession";
    o.ptyFactory = ptys_.Factory();
    o.detector = &detector_;
    o.timings.fgTick = std::chrono::hours(1);
    o.timings.fgDebounce = std::chrono::milliseconds(30);
    o.timings.outputStall = std::chrono::milliseconds(200);
    return o;
  }

  std::shared_ptr<Session> create(Launch launch = {}) {
    auto s = reg_.Create("bash", 80, 24, std::move(launch));
    EXPECT_TRUE(s.has_value());
    io_.poll();
    return s ? *s : nullptr;
  }
  testing::FakePty& pty(std::size_t i = 0) { return *ptys_.ptys.at(i); }
  void run() {
    io_.restart();
    io_.poll();
  }
  void runFor(std::chrono::milliseconds d) {
    io_.restart();
    io_.run_for(d);
  }

  asio::io_context io_;
  FakePtyFactory ptys_;
  FakeDetector detector_;
  Registry reg_;
};

TEST(SessionEnv, AppendsTheSessionVariablesAndTerminalDefaults) {
  struct Case {
    std::vector<std::string> env;
    std::vector<std::string> tail;  // what follows the client's entries
  } cases[] = {
      {{}, {"TERM=xterm-256color", "COLORTERM=truecolor"}},
      {{"HV_A=1", "TERM=dumb"}, {"COLORTERM=truecolor"}},
      {{"COLORTERM=24bit", "TERMINFO=/x"}, {"TERM=xterm-256color"}},
      {{"TERM=vt100", "COLORTERM="}, {}},
  };
  for (const auto& c : cases) {
    auto env = SessionEnv(c.env, "abc", "127.0.0.1:1", "tok", "/bin/hvsession");
    std::vector<std::string> want = c.env;
    for (auto v : {"HARVELIN_SESSION_ID=abc", "HARVELIN_NOTIFY_ADDR=127.0.0.1:1",
                   "HARVELIN_NOTIFY_TOKEN=tok", "HARVELIN_NOTIFY=/bin/hvsession"}) {
      want.push_back(v);
    }
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(env, want);
  }
}

TEST_F(RegistryTest, CreateStartsThePtyWithTheSessionEnvironment) {
  auto s = create({.Argv = {"x"}, .CmdLine = "cat", .Cwd = "/tmp", .Env = {"HV_A=1"}});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ID().size(), 24u);
  EXPECT_EQ(s->NotifyToken().size(), 32u);
  EXPECT_EQ(s->ID().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(s->NotifyToken().find_first_not_of("0123456789abcdef"), std::string::npos);
  const auto& start = ptys_.starts.at(0);
  EXPECT_EQ(start.cmdLine, "cat");
  EXPECT_EQ(start.cols, 80);
  EXPECT_EQ(start.rows, 24);
  EXPECT_EQ(start.env, SessionEnv({"HV_A=1"}, s->ID(), "127.0.0.1:4321", s->NotifyToken(),
                                  "/opt/hv/hvsession"));
  EXPECT_EQ(reg_.Get(s->ID()), s);
  auto other = create();
  EXPECT_NE(other->ID(), s->ID());
  EXPECT_NE(other->NotifyToken(), s->NotifyToken());
}

TEST_F(RegistryTest, FailedStartRegistersNothing) {
  ptys_.fail = true;
  EXPECT_FALSE(reg_.Create("bash", 0, 0, {}).has_value());
  EXPECT_TRUE(reg_.List().empty());
}

TEST_F(RegistryTest, ReplayAndLiveOutputFormOneStretch) {
  auto s = create();
  std::string all;
  for (int i = 0; i < 40; ++i) {
    std::string chunk(8192, static_cast<char>('A' + i % 26));
    chunk[0] = static_cast<char>('0' + i % 10);
    all += chunk;
    pty().Output(chunk);
    if (i == 34) run();
  }
  // Chunks 35..39 are queued in the pty but not read yet: attach between reads.
  auto [replay, att] = s->Attach(80, 24, false);
  EXPECT_EQ(replay.size(), kRingMax);
  run();
  std::string live;
  for (auto& item : att->Take(SIZE_MAX)) live += item.bytes;
  std::string seen = replay + live;
  EXPECT_TRUE(seen == all.substr(all.size() - seen.size()));
  EXPECT_EQ(live.size(), 5u * 8192);
}

TEST_F(RegistryTest, NewerAttachTakesOver) {
  auto s = create();
  auto first = s->Attach(80, 24, false).att;
  pty().Output("one");
  run();
  auto second = s->Attach(100, 30, false).att;
  EXPECT_TRUE(first->Closed());
  EXPECT_TRUE(first->Kicked());
  EXPECT_FALSE(second->Closed());
  EXPECT_EQ(drain(*first), std::vector<std::string>{"data one"});
  pty().Output("two");
  run();
  EXPECT_TRUE(drain(*first).empty());
  EXPECT_EQ(drain(*second), std::vector<std::string>{"data two"});
  s->Detach(first);  // taken over: changes nothing
  EXPECT_FALSE(second->Closed());
  ASSERT_EQ(reg_.List().size(), 1u);
  EXPECT_TRUE(reg_.List()[0].attached);
  s->Detach(second);
  EXPECT_TRUE(second->Closed());
  EXPECT_FALSE(second->Kicked());
  EXPECT_FALSE(reg_.List()[0].attached);
}

TEST_F(RegistryTest, AttachQueuesTheForegroundAndTheLastAgentEvent) {
  auto s = create();
  EXPECT_EQ(drain(*s->Attach(80, 24, true).att),
            std::vector<std::string>{"event {\"type\":\"foreground\"}"});
  EXPECT_TRUE(drain(*s->Attach(80, 24, false).att).empty());

  s->SetForeground("claude");
  s->EmitAgentEvent("", "stop", "done");
  EXPECT_EQ(drain(*s->Attach(80, 24, true).att),
            (std::vector<std::string>{
                "event {\"type\":\"foreground\",\"app\":\"claude\"}",
                "event {\"type\":\"agent\",\"agent\":\"claude\",\"event\":\"stop\",\"text\":"
                "\"done\",\"session\":\"" +
                    s->ID() + "\",\"replay\":true}"}));
}

TEST_F(RegistryTest, AgentEventsReachAttachmentsAndObservers) {
  auto s = create();
  auto obs = std::make_shared<AgentObserver>(io_.get_executor());
  reg_.AddAgentObserver(obs);
  s->EmitAgentEvent("codex", "wait", "input?");
  auto noClient = obs->TakeAll();
  ASSERT_EQ(noClient.size(), 1u);
  EXPECT_EQ(noClient[0],
            "{\"type\":\"agent\",\"agent\":\"codex\",\"event\":\"wait\",\"text\":"
            "\"input?\",\"session\":\"" +
                s->ID() + "\"}");

  auto att = s->Attach(80, 24, true).att;
  drain(*att);
  s->SetForeground("claude");
  s->EmitAgentEvent("", "stop", "");
  std::string ev =
      "{\"type\":\"agent\",\"agent\":\"claude\",\"event\":\"stop\",\"session\":\"" + s->ID() + "\"";
  EXPECT_EQ(drain(*att),
            (std::vector<std::string>{"event {\"type\":\"foreground\",\"app\":\"claude\"}",
                                      "event " + ev + "}"}));
  auto withClient = obs->TakeAll();
  ASSERT_EQ(withClient.size(), 1u);
  EXPECT_EQ(withClient[0], ev + ",\"attached\":true}");

  reg_.RemoveAgentObserver(obs);
  s->EmitAgentEvent("x", "y", "z");
  EXPECT_TRUE(obs->TakeAll().empty());
}

TEST_F(RegistryTest, EventQueuesDropWhenFullWithoutWaiting) {
  auto s = create();
  auto att = s->Attach(80, 24, true).att;
  drain(*att);
  for (std::size_t i = 0; i < kEventQueue + 3; ++i) s->SetForeground(std::to_string(i));
  auto obs = std::make_shared<AgentObserver>(io_.get_executor());
  reg_.AddAgentObserver(obs);
  for (std::size_t i = 0; i < kObserverQueue + 4; ++i) s->EmitAgentEvent("a", "e", "t");

  std::size_t events = 0;
  for (auto& item : att->Take(SIZE_MAX)) events += item.event;
  EXPECT_EQ(events, kEventQueue);
  EXPECT_EQ(obs->TakeAll().size(), kObserverQueue);
  s->SetForeground("again");  // room again after draining
  EXPECT_EQ(drain(*att),
            std::vector<std::string>{"event {\"type\":\"foreground\",\"app\":\"again\"}"});
}

// Output for an attachment whose queue is full waits in the pty; nothing is dropped.
class FlowControl : public RegistryTest {
 protected:
  // Queues `total` bytes of numbered 1000-byte pieces in the pty; returns them.
  std::string produce(std::size_t total) {
    std::string all;
    for (std::size_t i = 0; all.size() < total; ++i) {
      std::string piece = std::to_string(i) + ":";
      piece.resize(1000, static_cast<char>('a' + i % 26));
      all += piece;
      pty().Output(piece);
    }
    return all;
  }
  std::string takeOutput(Attachment& att) {
    std::string out;
    for (auto& item : att.Take(SIZE_MAX)) {
      if (!item.event) {
        EXPECT_LE(item.bytes.size(), ipc::kMaxOutputChunk);
        out += item.bytes;
      }
    }
    return out;
  }
};

TEST_F(FlowControl, ASlowReaderGetsEveryByteInOrderInBoundedMemory) {
  auto s = create();
  auto att = s->Attach(80, 24, false).att;
  const std::string all = produce(4 * kOutputQueueBytes);
  std::string got;
  for (int round = 0; round < 100 && got.size() < all.size(); ++round) {
    runFor(std::chrono::milliseconds(5));
    // Held back in the pty, not queued: the queue stays within its bound plus one read.
    if (round == 0) {
      EXPECT_GT(pty().Unread(), all.size() - kOutputQueueBytes - ipc::kMaxOutputChunk);
    }
    got += takeOutput(*att);
  }
  EXPECT_TRUE(got == all) << got.size() << " of " << all.size() << " bytes";
  EXPECT_FALSE(att->Closed());
}

TEST_F(FlowControl, AStalledAttachmentIsClosedAfterTheLimitAndReadingGoesOn) {
  auto s = create();
  auto att = s->Attach(80, 24, false).att;
  bool aborted = false;
  att->OnAbort([&] { aborted = true; });
  LogCapture log;
  const std::string all = produce(2 * kRingMax);
  runFor(std::chrono::milliseconds(50));
  EXPECT_FALSE(att->Closed());
  EXPECT_GT(pty().Unread(), 0u);
  runFor(std::chrono::milliseconds(600));
  EXPECT_TRUE(att->Closed());
  EXPECT_FALSE(att->Kicked());
  EXPECT_TRUE(aborted);
  EXPECT_NE(log.Text().find("output stalled  id=" + s->ID() + ": attachment closed\n"),
            std::string::npos);
  EXPECT_EQ(pty().Unread(), 0u);
  EXPECT_FALSE(reg_.List().at(0).attached);
  EXPECT_TRUE(s->Attach(80, 24, false).replay == all.substr(all.size() - kRingMax));
}

TEST_F(FlowControl, TakeoverAndKillDuringAStallFreeTheReadLoopAtOnce) {
  auto s = create();
  auto stalled = s->Attach(80, 24, false).att;
  const std::string all = produce(2 * kOutputQueueBytes);
  run();
  ASSERT_GT(pty().Unread(), 0u);
  auto [replay, next] = s->Attach(80, 24, false);
  EXPECT_TRUE(stalled->Closed() && stalled->Kicked());
  std::string got = replay;
  for (int round = 0; round < 20 && pty().Unread() > 0; ++round) {
    run();
    got += takeOutput(*next);
  }
  EXPECT_EQ(pty().Unread(), 0u);
  EXPECT_EQ(replay.size(), kRingMax);
  EXPECT_TRUE(all.ends_with(got)) << got.size();  // the replay and live output form one stretch

  produce(2 * kOutputQueueBytes);
  run();
  ASSERT_GT(pty().Unread(), 0u);
  ASSERT_TRUE(reg_.Kill(s->ID()));
  run();
  EXPECT_TRUE(s->Done());
  EXPECT_TRUE(reg_.List().empty());
}

TEST_F(RegistryTest, SizeIsTheSmallestPositiveAndZeroChangesNothing) {
  auto s = create();
  auto att = s->Attach(0, 0, false).att;
  EXPECT_TRUE(pty().resizes.empty());
  s->ResizeAttachment(att, 0, 40);
  EXPECT_TRUE(pty().resizes.empty());
  s->ResizeAttachment(att, 90, 40);
  s->ResizeAttachment(att, 90, 40);  // unchanged sizes are applied again
  using Size = std::pair<int, int>;
  EXPECT_EQ(pty().resizes, (std::vector<Size>{{90, 40}, {90, 40}}));
  auto newer = s->Attach(120, 30, false).att;
  s->ResizeAttachment(att, 10, 10);  // taken over: ignored
  EXPECT_EQ(pty().resizes, (std::vector<Size>{{90, 40}, {90, 40}, {120, 30}}));
}

TEST_F(RegistryTest, ListIsOldestFirstWithIdleAndAttachment) {
  EXPECT_TRUE(reg_.List().empty());
  auto a = create();
  auto b = create();
  auto c = create();
  auto att = b->Attach(80, 24, false).att;
  auto list = reg_.List();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, a->ID());
  EXPECT_EQ(list[1].id, b->ID());
  EXPECT_EQ(list[2].id, c->ID());
  EXPECT_FALSE(list[0].attached);
  EXPECT_TRUE(list[1].attached);
  EXPECT_EQ(list[1].shell, "bash");
  EXPECT_EQ(list[1].fgPid, 4242);
  EXPECT_EQ(list[1].ageSecs, 0);
  EXPECT_EQ(list[1].idleSecs, 0);
}

TEST_F(RegistryTest, KillClosesThePtyAndTheSessionEndsThroughItsReadLoop) {
  LogCapture log;
  EXPECT_FALSE(reg_.Kill("000000000000000000000000"));
  EXPECT_EQ(log.Text(), "");

  auto s = create();
  auto att = s->Attach(80, 24, false).att;
  pty().Output("last words");
  ASSERT_TRUE(reg_.Kill(s->ID()));
  EXPECT_TRUE(reg_.Kill(s->ID()));  // still listed until its loop ends; closing happens once
  EXPECT_EQ(pty().closes, 1);
  EXPECT_NE(log.Text().find("session kill (client) " + s->ID() + "\n"), std::string::npos);
  run();
  EXPECT_TRUE(s->Done());
  EXPECT_EQ(reg_.Get(s->ID()), nullptr);
  EXPECT_TRUE(reg_.List().empty());
  EXPECT_FALSE(reg_.Kill(s->ID()));
}

TEST_F(RegistryTest, OutputBeforeTheEndIsQueuedBeforeDoneIsRaised) {
  auto s = create();
  auto att = s->Attach(80, 24, false).att;
  pty().Output("bye");
  pty().Hangup();
  run();
  EXPECT_TRUE(s->Done());
  EXPECT_EQ(drain(*att), std::vector<std::string>{"data bye"});
  EXPECT_EQ(pty().closes, 1);
  EXPECT_EQ(reg_.Get(s->ID()), nullptr);
}

TEST_F(RegistryTest, ForegroundDetectionReportsChangesUntilAClientTakesOver) {
  auto s = create();
  auto att = s->Attach(80, 24, true).att;
  drain(*att);
  detector_.app = "vim";
  pty().Output("x");  // output wakes the watcher; detection follows the debounce
  runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(drain(*att), (std::vector<std::string>{
                             "data x", "event {\"type\":\"foreground\",\"app\":\"vim\"}"}));
  EXPECT_EQ(s->foregroundApp(), "vim");
  int calls = detector_.calls;
  pty().Output("y");
  runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(drain(*att), std::vector<std::string>{"data y"});  // unchanged: no event
  EXPECT_GT(detector_.calls, calls);

  s->SetForeground("vim");  // same value: no event, but detection stops
  detector_.app = "less";
  calls = detector_.calls;
  pty().Output("z");
  runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(drain(*att), std::vector<std::string>{"data z"});
  EXPECT_EQ(detector_.calls, calls);
  EXPECT_EQ(s->foregroundApp(), "vim");
}

TEST_F(RegistryTest, WakeUpsCollapseIntoOneDetection) {
  auto s = create();
  detector_.calls = 0;
  for (int i = 0; i < 20; ++i) {
    pty().Output("x");
    run();
  }
  runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(detector_.calls, 1);
}

}  // namespace
}  // namespace hv::session
