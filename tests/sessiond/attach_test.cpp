// Sessions through the real daemon: attach, takeover, replay, input, sizes, the end of a session,
// what the shell inherits, and foreground detection.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/sessiond/harness.h"

namespace hv::sessiond::testing {
namespace {

namespace fs = std::filesystem;

class Attach : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(d_.Started()) << d_.Log(); }
  std::string call(const ipc::Request& r) { return Conn::Dial(d_.Addr())->Call(r); }
  std::vector<ipc::SessionInfo> list() {
    auto r = ipc::Decode<ipc::Response>(call(Op("list")));
    return r ? r->sessions : std::vector<ipc::SessionInfo>{};
  }
  ipc::Request resume(const std::string& id) {
    auto r = Op("attach");
    r.id = id;
    return r;
  }
  Daemon d_{{.env = {"HV_DAEMON_MARKER=1"}}};
};

TEST_F(Attach, NewSessionEchoesInput) {
  auto [c, id] = NewSession(d_, "cat");
  ASSERT_EQ(id.size(), 24u);
  EXPECT_TRUE(d_.WaitLog("attach (new)    id=" + id + " 120x30\n")) << d_.Log();
  c->SendFrame(ipc::FrameData, "hello\n");
  EXPECT_NE(c->ReadUntil("hello\r\nhello\r\n").find("hello\r\nhello\r\n"), std::string::npos);
}

TEST_F(Attach, ShortShellOutputArrivesBeforeTheExitFrame) {
  for (int i = 0; i < 10; ++i) {
    auto [c, id] = NewSession(d_, "sh -c \"printf bye\"");
    ASSERT_FALSE(id.empty());
    std::string data;
    std::optional<ipc::Frame> f;
    while ((f = c->Next()) && f->type == ipc::FrameData) data += f->payload;
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type, ipc::FrameExit);
    EXPECT_EQ(data, "bye");
  }
  EXPECT_TRUE(Eventually([&] { return list().empty(); }));
}

TEST_F(Attach, SizesDefaultAndPipelinedFramesApply) {
  auto c = Conn::Dial(d_.Addr());
  auto req = Op("attach");
  req.cmdLine = "sh";
  req.env = {"PATH=/usr/bin:/bin", "PS1=$ "};
  req.cols = 0;
  req.rows = -5;
  c->Call(req);
  c->SendFrame(ipc::FrameData, "stty size; echo A''B\n");
  EXPECT_NE(c->ReadUntil("AB\r\n").find("30 120\r\n"), std::string::npos);

  // Line, a resize and input in one write: nothing sent ahead is lost.
  auto p = Conn::Dial(d_.Addr());
  req.cols = 80;
  req.rows = 24;
  const auto h = ipc::EncodeFrame;
  std::string bytes = ipc::Encode(req) + "\n" + h(ipc::FrameResize, ipc::ResizePayload(100, 40)) +
                      h(ipc::FrameResize, std::string("\x00\x10\x00", 3)) +  // short: ignored
                      h(ipc::FrameResize, ipc::ResizePayload(0, 10)) +       // zero: ignored
                      h(9, "unknown type") + h(ipc::FrameData, "stty size; echo C''D\n");
  auto reply = ipc::Decode<ipc::Response>(p->CallRaw(bytes));
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_NE(p->ReadUntil("CD\r\n").find("40 100\r\n"), std::string::npos);

  // A resume with 0 x 0 sets the size to 120 x 30 again.
  auto r = Conn::Dial(d_.Addr());
  r->Call(resume(reply->id));
  r->SendFrame(ipc::FrameData, "stty size; echo E''F\n");
  EXPECT_NE(r->ReadUntil("EF\r\n").find("30 120\r\n"), std::string::npos);
}

TEST_F(Attach, NewerAttachTakesOverAndGetsTheReplay) {
  auto [first, id] = NewSession(d_, "cat");
  first->SendFrame(ipc::FrameData, "remember me\n");
  first->ReadUntil("remember me\r\nremember me\r\n");

  auto second = Conn::Dial(d_.Addr());
  EXPECT_EQ(second->Call(resume(id)), R"({"ok":true,"id":")" + id + R"(","resumed":true})");
  EXPECT_TRUE(d_.WaitLog("attach (resume) id=" + id + "\n"));
  auto kicked = first->Next();
  ASSERT_TRUE(kicked);
  EXPECT_EQ(kicked->type, ipc::FrameKicked);
  EXPECT_EQ(kicked->payload, "");
  auto replay = second->Next();
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->type, ipc::FrameData);
  EXPECT_EQ(replay->payload, "remember me\r\nremember me\r\n");

  // The taken-over client's input still reaches the session; its output does not.
  first->SendFrame(ipc::FrameData, "from first\n");
  EXPECT_NE(second->ReadUntil("from first\r\n").find("from first"), std::string::npos);
  EXPECT_FALSE(first->Next(300ms));
  auto l = list();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_TRUE(l[0].attached);
  EXPECT_EQ(l[0].shell, "sh");
  EXPECT_GT(l[0].fgPid, 0);

  second.reset();
  EXPECT_TRUE(Eventually([&] { return !list().at(0).attached; }));
  first.reset();
  EXPECT_TRUE(d_.WaitLog("detach          id=" + id + "\n"));
}

TEST_F(Attach, AReaderThatPausesGetsEveryByteAndTheExitFrame) {
  sys::testing::TempDir dir;
  OutputCheck check(WriteNumberedLines(dir / "out", 30 << 20));
  auto [c, id] = NewSession(d_, "cat " + (dir / "out"));
  std::optional<ipc::Frame> f;
  bool paused = false;
  while ((f = c->Next(10s)) && f->type == ipc::FrameData) {
    check.Add(f->payload);
    if (!paused && check.Received() > (30 << 20) / 4) {
      std::this_thread::sleep_for(2s);
      paused = true;
    }
  }
  ASSERT_TRUE(f) << "no exit frame after " << check.Received() << " bytes";
  EXPECT_EQ(f->type, ipc::FrameExit);
  EXPECT_EQ(check.Fault(), "");
}

TEST_F(Attach, TakeoverWhileTheReaderStallsWorksAtOnce) {
  sys::testing::TempDir dir;
  const std::string shown = WriteNumberedLines(dir / "out", 30 << 20);
  auto [stalled, id] = NewSession(d_, "sh -c \"cat " + (dir / "out") + "; exec cat\"");
  std::this_thread::sleep_for(1s);  // not reading: the daemon holds the shell's output back
  auto next = Conn::Dial(d_.Addr());
  EXPECT_EQ(next->Call(resume(id)), R"({"ok":true,"id":")" + id + R"(","resumed":true})");
  // Well before the stall limit: the new client is served while the old one still reads nothing.
  const std::string last = shown.substr(shown.rfind("line "));
  std::string got;
  for (std::optional<ipc::Frame> f; !got.ends_with(last) && (f = next->Next(8s));)
    got += f->payload;
  EXPECT_TRUE(got.ends_with(last)) << got.size() << " bytes";
  std::optional<ipc::Frame> f;
  while ((f = stalled->Next()) && f->type == ipc::FrameData) {
  }
  ASSERT_TRUE(f);
  EXPECT_EQ(f->type, ipc::FrameKicked);
}

TEST_F(Attach, KillWhileAttachedSendsExit) {
  auto [c, id] = NewSession(d_, "cat");
  auto kill = Op("kill");
  kill.id = id;
  EXPECT_EQ(call(kill), R"({"ok":true})");
  auto f = c->Next();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->type, ipc::FrameExit);
  EXPECT_TRUE(d_.WaitLog("session kill (client) " + id + "\n"));
  EXPECT_TRUE(list().empty());
  EXPECT_EQ(call(kill), R"({"ok":false,"error":"not found"})");
  EXPECT_EQ(call(resume(id)), R"({"ok":false,"error":"session no longer exists","gone":true})");
}

TEST_F(Attach, SessionOutlivesAClientThatLeftBeforeTheReply) {
  auto c = Conn::Dial(d_.Addr());
  auto req = Op("attach");
  req.cmdLine = "cat";
  c->Send(ipc::Encode(req) + "\n");
  c.reset();
  ASSERT_TRUE(Eventually([&] { return list().size() == 1; }));
  ASSERT_TRUE(d_.WaitLog("detach          id="));
  EXPECT_FALSE(list()[0].attached);
}

TEST_F(Attach, BrokenFramesEndTheAttachmentNotTheSession) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"short header", std::string("\x01\x00\x00", 3)},
      {"short payload", std::string("\x01\x00\x00\x00\x09"
                                    "abc",
                                    8)},
      {"over-long frame", std::string("\x01\x00\x20\x00\x00", 5) + std::string(4096, 'x')},
  };
  auto [first, id] = NewSession(d_, "cat");
  first.reset();
  for (const auto& c : cases) {
    auto conn = Conn::Dial(d_.Addr());
    EXPECT_EQ(conn->Call(resume(id)), R"({"ok":true,"id":")" + id + R"(","resumed":true})");
    conn->Send(c.bytes);
    conn->ShutdownSend();
    EXPECT_TRUE(conn->ReadToEnd().has_value()) << c.name;  // the daemon closes its side
    EXPECT_TRUE(Eventually([&] { return !list().at(0).attached; })) << c.name;
  }
  EXPECT_EQ(list().size(), 1u);
}

TEST_F(Attach, StartFailureRegistersNothing) {
  for (auto cmd : {"/nonexistent/shell", "no-such-program"}) {
    auto r = Op("attach");
    r.cmdLine = cmd;
    EXPECT_EQ(call(r), R"({"ok":false,"error":"pty start failed"})");
  }
  EXPECT_TRUE(d_.WaitLog("pty start: No such file or directory\n"));
  EXPECT_TRUE(list().empty());
}

TEST_F(Attach, ShellGetsExactlyTheClientEnvironmentAndNoDescriptors) {
  auto [c, id] = NewSession(d_, "env", {"HV_A=1"});
  std::string out;
  std::optional<ipc::Frame> f;
  while ((f = c->Next()) && f->type == ipc::FrameData) out += f->payload;
  std::string token = out.substr(out.find("NOTIFY_TOKEN=") + 13, 32);
  EXPECT_EQ(out, "HV_A=1\r\nHARVELIN_SESSION_ID=" + id + "\r\nHARVELIN_NOTIFY_ADDR=" + d_.Addr() +
                     "\r\nHARVELIN_NOTIFY_TOKEN=" + token + "\r\nHARVELIN_NOTIFY=" + d_.Exe() +
                     "\r\nTERM=xterm-256color\r\nCOLORTERM=truecolor\r\n");
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);

  auto [keep, keepId] = NewSession(d_, "cat");  // another session's descriptors stay out too
  auto [fds, fdsId] = NewSession(d_, "ls /proc/self/fd");
  std::string listing;
  while ((f = fds->Next()) && f->type == ipc::FrameData) listing += f->payload;
  std::istringstream words(listing);
  std::vector<std::string> names{std::istream_iterator<std::string>(words), {}};
  EXPECT_EQ(names, (std::vector<std::string>{"0", "1", "2", "3"})) << listing;
}

TEST_F(Attach, EndedShellsAreReaped) {
  auto [c, id] = NewSession(d_, "sh -c \"read x; printf done\"");
  auto l = list();
  ASSERT_EQ(l.size(), 1u);
  const int pid = l[0].fgPid;
  ASSERT_GT(pid, 0);
  c->SendFrame(ipc::FrameData, "\n");
  EXPECT_NE(c->ReadUntil("done").find("done"), std::string::npos);
  EXPECT_TRUE(Eventually([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));
}

TEST_F(Attach, ShellIgnoringHangupIsKilledAfterClose) {
  auto [c, id] = NewSession(d_, "sh -c \"trap '' HUP; echo ready; while :; do sleep 1; done\"");
  c->ReadUntil("ready");
  const int pid = list().at(0).fgPid;
  auto kill = Op("kill");
  kill.id = id;
  EXPECT_EQ(call(kill), R"({"ok":true})");
  EXPECT_TRUE(Eventually([&] { return !fs::exists("/proc/" + std::to_string(pid)); }, 8s));
}

TEST_F(Attach, DetectsAToolInTheForeground) {
  sys::testing::TempDir dir;
  fs::copy_file("/bin/sleep", dir / "claude");
  auto [c, id] =
      NewSession(d_, "sh -c \"" + (dir / "claude") + " 30; :\"", {"PATH=/usr/bin:/bin"}, true);
  auto first = c->Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->payload, R"({"type":"foreground"})");
  auto detected = c->Next(4s);
  ASSERT_TRUE(detected);
  EXPECT_EQ(detected->type, ipc::FrameEvent);
  EXPECT_EQ(detected->payload, R"({"type":"foreground","app":"claude"})");
  EXPECT_TRUE(Eventually([&] { return list().at(0).foregroundApp == "claude"; }));
}

TEST_F(Attach, HookWordsFromASessionReportBackThroughHvnotify) {
  // A copy of the daemon with a reporting hvnotify beside it, as a coding agent's hook runs it.
  sys::testing::TempDir dir;
  fs::copy_file(d_.Exe(), dir / "hvsession");
  std::ofstream(dir / "hvnotify")
      << "#!/bin/bash\n"
         "exec 3<>/dev/tcp/${HARVELIN_NOTIFY_ADDR%:*}/${HARVELIN_NOTIFY_ADDR##*:}\n"
         "printf '{\"op\":\"agent-event\",\"token\":\"%s\",\"id\":\"%s\",\"agent\":\"claude\","
         "\"event\":\"%s\",\"text\":\"done\"}\\n' \"$HARVELIN_NOTIFY_TOKEN\" "
         "\"$HARVELIN_SESSION_ID\" \"$2\" >&3\n"
         "read -r reply <&3; echo \"$reply\"\n";
  fs::permissions(dir / "hvnotify", fs::perms::owner_all);
  Daemon copy({.exe = dir / "hvsession"});
  ASSERT_TRUE(copy.Started()) << copy.Log();
  auto watcher = Conn::Dial(copy.Addr());
  EXPECT_EQ(watcher->Call(Op("watch-agent")), R"({"ok":true})");
  auto [c, id] = NewSession(copy, "sh -c \"$HARVELIN_NOTIFY notify stop\"");
  ASSERT_FALSE(id.empty());
  auto ev = watcher->Next();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->payload, R"({"type":"agent","agent":"claude","event":"stop","text":"done",)"
                         R"("session":")" +
                             id + "\"}");
  EXPECT_NE(c->ReadUntil("{\"ok\":true}").find("{\"ok\":true}"), std::string::npos);
}

}  // namespace
}  // namespace hv::sessiond::testing
