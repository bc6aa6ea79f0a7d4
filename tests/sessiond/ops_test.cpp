// The op table, bad input, and agent events over the real daemon.
#include <gtest/gtest.h>

#include "tests/sessiond/harness.h"

namespace hv::sessiond::testing {
namespace {

class Ops : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(d_.Started()) << d_.Log(); }
  std::string call(const ipc::Request& r) { return Conn::Dial(d_.Addr())->Call(r); }
  Daemon d_;
};

TEST_F(Ops, RepliesWithoutSessions) {
  auto with = [](std::string op, std::string token, std::string id = "") {
    auto r = Op(std::move(op), std::move(token));
    r.id = std::move(id);
    return r;
  };
  const std::string bad = "kx-wrong";
  const std::string good(kToken);
  const std::string longer = good + "x";
  struct Case {
    ipc::Request req;
    std::string reply;
  } cases[] = {
      {with("list", good), R"({"ok":true})"},
      {with("nope", bad), R"({"ok":false,"error":"unauthorized"})"},
      {with("nope", good), R"({"ok":false,"error":"unknown op"})"},
      {with("list", ""), R"({"ok":false,"error":"unauthorized"})"},
      {with("list", longer), R"({"ok":false,"error":"unauthorized"})"},
      {with("kill", good, "000000000000000000000000"), R"({"ok":false,"error":"not found"})"},
      {with("set-foreground", good, "abc"), R"({"ok":false,"error":"not found"})"},
      {with("agent-event", good), R"({"ok":false,"error":"no such session"})"},
      {with("attach", bad), R"({"ok":false,"error":"unauthorized"})"},
      {with("watch-agent", bad), R"({"ok":false,"error":"unauthorized"})"},
      {with("attach", good,
            "a\x01"
            "b"),
       R"({"ok":false,"error":"session no longer exists","gone":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.req), c.reply) << c.req.op;
  EXPECT_TRUE(d_.WaitLog("attach (resume) refused: id=a\\x01b no longer exists\n")) << d_.Log();
  EXPECT_EQ(d_.Log().find("session kill"), std::string::npos);
}

TEST_F(Ops, BadInputClosesWithoutReply) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"line over 1 MiB", std::string((1 << 20) + 10, 'x')},
      {"not JSON", "{\"op\":\n"},
      {"wrong type", R"({"op":"list","token":"t","cols":"x"})"
                     "\n"},
      {"not an object", "[1,2]\n"},
      {"no line feed", R"({"op":"list","token":"t"})"},
  };
  for (const auto& c : cases) {
    auto conn = Conn::Dial(d_.Addr());
    conn->Send(c.bytes);
    conn->ShutdownSend();
    EXPECT_EQ(conn->ReadToEnd(), "") << c.name;
  }
  EXPECT_EQ(call(Op("list")), R"({"ok":true})");  // still serving
}

TEST_F(Ops, BytesSentAheadOfARefusalDoNotCostTheReply) {
  auto c = Conn::Dial(d_.Addr());
  auto req = Op("attach");
  req.id = "0123456789abcdef01234567";
  std::string frames;
  for (int i = 0; i < 2000; ++i)
    frames += std::string("\x01\x00\x00\x00\x20", 5) + std::string(32, 'k');
  EXPECT_EQ(c->CallRaw(ipc::Encode(req) + "\n" + frames),
            R"({"ok":false,"error":"session no longer exists","gone":true})");
}

// A session that prints its notify token (as hvnotify would read it) and then waits.
constexpr const char* kShowToken = "sh -c \"printf 'T=%s;' $HARVELIN_NOTIFY_TOKEN; exec cat\"";

std::string notifyToken(Conn& c) {
  auto out = c.ReadUntil(";");
  auto at = out.find("T=");
  return at == std::string::npos ? "" : out.substr(at + 2, out.find(';', at) - at - 2);
}

TEST_F(Ops, AgentEventsReachEventAttachmentsAndWatchers) {
  auto watcher = Conn::Dial(d_.Addr());
  EXPECT_EQ(watcher->Call(Op("watch-agent")), R"({"ok":true})");
  auto [events, id] = NewSession(d_, kShowToken, {"PATH=/usr/bin:/bin"}, true);
  ASSERT_FALSE(id.empty());
  const std::string token = notifyToken(*events);
  ASSERT_EQ(token.size(), 32u);
  ASSERT_EQ(events->others.size(), 1u);
  EXPECT_EQ(events->others[0].type, ipc::FrameEvent);
  EXPECT_EQ(events->others[0].payload, R"({"type":"foreground"})");
  auto [plain, plainId] = NewSession(d_, kShowToken);
  const std::string plainToken = notifyToken(*plain);

  auto ev = Op("agent-event", token);  // the notify token alone authorises it
  ev.id = id;
  ev.agent = "claude";
  ev.event = "stop";
  ev.text = "done";
  EXPECT_EQ(call(ev), R"({"ok":true})");
  const std::string payload =
      R"({"type":"agent","agent":"claude","event":"stop","text":"done","session":")" + id + "\"";
  auto got = events->Next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->type, ipc::FrameEvent);
  EXPECT_EQ(got->payload, payload + "}");
  got = watcher->Next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload, payload + R"(,"attached":true})");

  ev.token = plainToken;  // another session's token
  EXPECT_EQ(call(ev), R"({"ok":false,"error":"unauthorized"})");
  ev.token = std::string(kToken);
  EXPECT_EQ(call(ev), R"({"ok":false,"error":"unauthorized"})");

  auto quiet = Op("agent-event", plainToken);
  quiet.id = plainId;
  quiet.event = "wait";
  EXPECT_EQ(call(quiet), R"({"ok":true})");
  got = watcher->Next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload, R"({"type":"agent","event":"wait","session":")" + plainId + "\"}");

  // A client that set the foreground names the agent of events that carry none.
  auto fg = Op("set-foreground");
  fg.id = id;
  fg.app = "codex";
  EXPECT_EQ(call(fg), R"({"ok":true})");
  got = events->Next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload, R"({"type":"foreground","app":"codex"})");
  EXPECT_EQ(call(fg), R"({"ok":true})");  // unchanged: no event
  ev.token = token;
  ev.agent = "";
  EXPECT_EQ(call(ev), R"({"ok":true})");
  got = events->Next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload, R"({"type":"agent","agent":"codex","event":"stop","text":"done",)"
                          R"("session":")" +
                              id + "\"}");

  // A new events attachment replays the last agent event.
  auto again = Conn::Dial(d_.Addr());
  auto resume = Op("attach");
  resume.id = id;
  resume.events = true;
  EXPECT_EQ(again->Call(resume), R"({"ok":true,"id":")" + id + R"(","resumed":true})");
  std::vector<ipc::Frame> frames;
  for (int i = 0; i < 3; ++i) {
    if (auto f = again->Next()) frames.push_back(std::move(*f));
  }
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].type, ipc::FrameData);  // the replay comes first
  EXPECT_EQ(frames[0].payload, "T=" + token + ";");
  EXPECT_EQ(frames[1].payload, R"({"type":"foreground","app":"codex"})");
  EXPECT_EQ(frames[2].payload, R"({"type":"agent","agent":"codex","event":"stop",)"
                               R"("text":"done","session":")" +
                                   id + R"(","replay":true})");
}

TEST_F(Ops, WatchEndsWhenTheClientCloses) {
  auto watcher = Conn::Dial(d_.Addr());
  EXPECT_EQ(watcher->Call(Op("watch-agent")), R"({"ok":true})");
  watcher->Send("ignored bytes");
  watcher->ShutdownSend();
  EXPECT_EQ(watcher->ReadToEnd(), "");
}

}  // namespace
}  // namespace hv::sessiond::testing
