#include <atomic>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/post.hpp>
#include <boost/json/parse.hpp>

#include "desktop/app.h"
#include "desktop/flow/output_credit.h"
#include "desktop/test_support.h"
#include "internal/sessmeta/sessmeta.h"
#include "internal/sys/base64.h"
#include "internal/sys/test_env.h"
#include "internal/webwin/call_pool.h"
#include "internal/webwin/dispatch.h"
#include "tests/sessiond/harness.h"

namespace hv::desktop {
namespace {

namespace json = boost::json;
using sys::testing::ScopedEnv;
using sys::testing::TempDir;
using testing::FakeDaemon;
using testing::Recorder;

constexpr std::string_view kToken = "tok-0123456789";

// The output of a session's term:out events, decoded and joined, and the name of the event that
// came after the last of them.
struct Output {
  std::string text;
  std::string after;
};
Output outputOf(const std::vector<webwin::Event>& events, const std::string& sid) {
  Output o;
  for (const auto& e : events) {
    if (e.name == "term:out:" + sid) {
      o.text += *sys::DecodeBase64(json::parse(e.value).as_string());
      o.after.clear();
    } else if (e.name.ends_with(":" + sid)) {
      o.after = e.name;
    }
  }
  return o;
}

json::object request(const std::string& line) {
  return json::parse(line).as_object();
}

// A daemon side that attaches "s1" and keeps every frame the client sends until it closes.
struct FrameSink {
  FakeDaemon::Script Script() {
    return [this](int fd, const std::string&) {
      testing::writeAll(fd, "{\"ok\":true,\"id\":\"s1\"}\n");
      ipc::Frame f;
      while (testing::readFrame(fd, &f)) {
        std::lock_guard lock(mu);
        frames.push_back(f);
      }
      readToEnd = true;
    };
  }
  std::mutex mu;
  std::vector<ipc::Frame> frames;
  std::atomic<bool> readToEnd{false};
};

class LocalSessions : public ::testing::Test {
 protected:
  LocalSessions() : home_("HOME", dir_.path()), config_("XDG_CONFIG_HOME", dir_ / "cfg") {}

  std::unique_ptr<App> makeApp(const std::string& daemon, Timings t = {}) {
    daemonEnv_.emplace("HARVELIN_SESSIOND", daemon);
    Settings s;
    s.pinsPath = dir_ / "pins.json";
    s.timings = t;
    auto app = std::make_unique<App>(s);
    app->SetHost(rec_.Host());
    return app;
  }

  TempDir dir_;
  ScopedEnv home_, config_;
  ScopedEnv token_{"HARVELIN_TOKEN", std::string(kToken)};
  std::optional<ScopedEnv> daemonEnv_;
  Recorder rec_;
};

TEST_F(LocalSessions, NewSessionSendsOutputBeforeExitAndSavesItsConfig) {
  FakeDaemon d;
  d.Push(FakeDaemon::Reply(R"({"ok":true,"id":"s1"})",
                           ipc::EncodeFrame(1, "hello ") +
                               ipc::EncodeFrame(5, R"({"type":"foreground","app":"vim"})") +
                               ipc::EncodeFrame(1, "world") + ipc::EncodeFrame(3, "")));
  auto app = makeApp(d.Addr());
  auto sid = app->OpenSession("", "bash", R"({"cwd":"~","launch":"echo hi"})", 120, 30);
  ASSERT_TRUE(sid) << sid.error().text;
  EXPECT_EQ(*sid, "s1");
  ASSERT_TRUE(rec_.WaitFor("term:exit:s1"));

  auto out = outputOf(rec_.Events(), "s1");
  EXPECT_EQ(out.text, "hello world");
  EXPECT_EQ(out.after, "term:exit:s1");
  auto req = request(d.Requests().at(0));
  EXPECT_EQ(req["op"].as_string(), "attach");
  EXPECT_EQ(req["token"].as_string(), kToken);
  EXPECT_EQ(req["cols"], 120);
  EXPECT_EQ(req["rows"], 30);
  EXPECT_EQ(req["events"], true);
  EXPECT_FALSE(req.contains("id"));
  EXPECT_FALSE(req["cmdLine"].as_string().empty());
  auto saved = sessmeta::GetConfig("s1");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->shell, "bash");
  EXPECT_EQ(saved->launch, "echo hi");
  EXPECT_EQ(saved->cwd, dir_.path());  // resolved
  auto events = rec_.Events();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const webwin::Event& e) {
    return e.name == "term:event:s1" && e.value == R"("{\"type\":\"foreground\",\"app\":\"vim\"}")";
  }));
}

// The page hears where the replay of a connection ends: after its first frame when that is the
// output ring, before anything else when the session has no output yet; once per connection.
TEST_F(LocalSessions, TheReplayOfEachConnectionIsMarkedWhereItEnds) {
  const std::string fg = ipc::EncodeFrame(5, R"({"type":"foreground"})");
  struct Case {
    const char* name;
    std::string frames;
    std::vector<std::string> events;  // name without the id, and output
  };
  const Case cases[] = {
      {"resumed",
       ipc::EncodeFrame(1, "\x1b[6n ring") + fg + ipc::EncodeFrame(1, "live \x1b[6n") +
           ipc::EncodeFrame(1, "more"),
       {"term:out:\x1b[6n ring", "term:live:", "term:event:", "term:out:live \x1b[6nmore",
        "term:exit:"}},
      {"new",
       fg + ipc::EncodeFrame(1, "prompt"),
       {"term:live:", "term:event:", "term:out:prompt", "term:exit:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    FakeDaemon d;
    d.Push(FakeDaemon::Reply(R"({"ok":true,"id":"s1"})", c.frames + ipc::EncodeFrame(3, "")));
    auto app = makeApp(d.Addr());
    app->SetHost(rec.Host());
    ASSERT_TRUE(app->OpenSession("", "sh", "", 80, 24));
    ASSERT_TRUE(rec.WaitFor("term:exit:s1"));
    std::vector<std::string> got;
    for (const auto& e : rec.Events()) {
      std::string name = e.name.substr(0, e.name.rfind(':') + 1);
      auto value = json::parse(e.value);
      if (name == "term:out:" && !got.empty() && got.back().starts_with(name)) {
        got.back() += *sys::DecodeBase64(value.as_string());
      } else {
        got.push_back(name + (name == "term:out:" ? *sys::DecodeBase64(value.as_string()) : ""));
      }
    }
    EXPECT_EQ(got, c.events);
    app->SetHost(rec_.Host());  // `rec` goes first
  }
}

TEST_F(LocalSessions, GoneSessionRerunsOnASecondConnectionAndMovesItsConfig) {
  sessmeta::Config old;
  old.shell = "sh";
  old.launch = "echo again";
  sessmeta::SetConfig("old", old);
  FakeDaemon d;
  d.Push(FakeDaemon::Reply(R"({"ok":false,"error":"session no longer exists","gone":true})"));
  d.Push(FakeDaemon::Reply(R"({"ok":true,"id":"new"})", ipc::EncodeFrame(1, "again")));
  auto app = makeApp(d.Addr());

  auto sid = app->OpenSession("old", "sh", "", 80, 24);
  ASSERT_TRUE(sid) << sid.error().text;
  EXPECT_EQ(*sid, "new");
  ASSERT_TRUE(rec_.WaitFor("term:exit:new"));  // the fake closes after its frames
  EXPECT_EQ(outputOf(rec_.Events(), "new").text, "again");

  auto reqs = d.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(request(reqs[0])["id"].as_string(), "old");
  auto second = request(reqs[1]);
  EXPECT_FALSE(second.contains("id"));
  EXPECT_EQ(second["events"], true);
  EXPECT_FALSE(second["cmdLine"].as_string().empty());
  EXPECT_FALSE(sessmeta::GetConfig("old"));
  auto moved = sessmeta::GetConfig("new");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->launch, "echo again");
  EXPECT_FALSE(moved->cwd.empty());
}

TEST_F(LocalSessions, RefusalsAndBrokenDaemonsAreClearErrors) {
  struct Case {
    const char* name;
    FakeDaemon::Script script;
    std::string error;
  } cases[] = {
      {"gone without a saved config",
       FakeDaemon::Reply(R"({"ok":false,"error":"session no longer exists","gone":true})"),
       "session-gone"},
      {"refused", FakeDaemon::Reply(R"({"ok":false,"error":"unauthorized"})"), "unauthorized"},
      {"closed without a reply", [](int, const std::string&) {}, "sessiond at {}: End of file"},
      {"garbage", FakeDaemon::Reply("not json"), ""},
      {"stalls", [](int, const std::string&) { std::this_thread::sleep_for(600ms); },
       "sessiond at {}: no reply within 200ms"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaemon d;
    d.Push(c.script);
    Timings t;
    t.reply = 200ms;
    auto app = makeApp(d.Addr(), t);
    auto r = app->OpenSession("gone-id", "sh", "", 80, 24);
    ASSERT_FALSE(r);
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().text, fmt::format(fmt::runtime(c.error), d.Addr()));
    }
    EXPECT_FALSE(r.error().text.empty());
  }
  // Nothing was saved for a session that did not start.
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".harvelin/session_config.json"));
}

TEST_F(LocalSessions, NoTokenAndNoDaemonFailBeforeAnythingIsSent) {
  FakeDaemon d;
  auto app = makeApp(d.Addr());
  {
    ScopedEnv noToken("HARVELIN_TOKEN", std::nullopt);
    ScopedEnv cfg("XDG_CONFIG_HOME", dir_ / "empty");
    auto r = app->OpenSession("", "sh", "", 80, 24);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "no connect token");
    EXPECT_EQ(d.Connections(), 0);
  }
  const std::string nobody = sys::testing::UnusedLoopbackAddress();
  daemonEnv_.emplace("HARVELIN_SESSIOND", nobody);
  auto r = app->OpenSession("", "sh", "", 80, 24);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text, ::testing::StartsWith("sessiond unreachable (" + nobody + "): "));
}

TEST_F(LocalSessions, InputAndResizeKeepFramesWholeAndUnknownSessionsAreRefused) {
  FrameSink sink;
  FakeDaemon d;
  d.Push(sink.Script());
  auto app = makeApp(d.Addr());
  ASSERT_TRUE(app->OpenSession("", "sh", "", 80, 24));

  EXPECT_EQ(app->SendInput("nope", "aGk=").error().text, "no such session");
  EXPECT_EQ(app->Resize("nope", 1, 2).error().text, "no such session");
  EXPECT_EQ(app->SendInput("s1", "aGk").error().text, "illegal base64 data at input byte 3");

  constexpr int kEach = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (t % 2) {
          EXPECT_TRUE(app->Resize("s1", 65536 + 100 + i, 40));  // only the low 16 bits go out
        } else {
          EXPECT_TRUE(app->SendInput("s1", sys::EncodeBase64(std::string(3000, char('a' + t)))));
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  app->CloseSession("s1");
  ASSERT_TRUE(rec_.WaitFor("term:exit:s1"));
  // Every frame was written before its call returned; the daemon's side may still be reading.
  ASSERT_TRUE(sessiond::testing::Eventually([&] { return sink.readToEnd.load(); }));
  std::lock_guard lock(sink.mu);
  ASSERT_EQ(sink.frames.size(), 4u * kEach);
  for (const auto& f : sink.frames) {
    if (f.type == ipc::FrameData) {
      EXPECT_EQ(f.payload.size(), 3000u);
      EXPECT_EQ(f.payload.find_first_not_of(f.payload[0]), std::string::npos);
    } else {
      ASSERT_EQ(f.type, ipc::FrameResize);
      std::uint16_t cols, rows;
      ASSERT_TRUE(ipc::ParseResize(f.payload, &cols, &rows));
      EXPECT_GE(cols, 100);
      EXPECT_LT(cols, 100 + kEach);
      EXPECT_EQ(rows, 40);
    }
  }
}

// Input through the page's call path (the host's dispatcher and call threads), as the page sends
// it: bytes of many calls in call order, a paste larger than a daemon frame may be split into
// frames under the cap, a resize between the input around it, and CloseSession behind the input.
TEST_F(LocalSessions, InputLeavesInCallOrderInFramesUnderTheCap) {
  FrameSink sink;
  FakeDaemon d;
  d.Push(sink.Script());
  auto app = makeApp(d.Addr());
  webwin::Dispatch dispatch;
  app->Bind(dispatch);
  webwin::CallPool pool;
  ASSERT_TRUE(app->OpenSession("", "sh", "", 80, 24));

  std::string sent;
  std::atomic<int> failed{0};
  auto call = [&](std::string method, json::array args) {
    dispatch.Run(pool, std::move(method), std::move(args),
                 [&](webwin::CallResult r) { failed += !r; });
  };
  for (int i = 0; i < 2000; ++i) {
    std::string one(1, char('0' + i % 10));
    sent += one;
    call("SendInput", {"s1", sys::EncodeBase64(one)});
  }
  call("Resize", {"s1", 100, 40});
  std::string paste(1'126'400, 'p');
  for (std::size_t i = 0; i < paste.size(); i += 997) paste[i] = char('a' + i % 26);
  call("SendInput", {"s1", sys::EncodeBase64(paste)});
  call("CloseSession", {"s1"});
  ASSERT_TRUE(rec_.WaitFor("term:exit:s1"));
  ASSERT_TRUE(sessiond::testing::Eventually([&] { return sink.readToEnd.load(); }));
  EXPECT_EQ(failed, 0);

  std::lock_guard lock(sink.mu);
  std::string before, after;
  bool resized = false;
  for (const auto& f : sink.frames) {
    if (f.type == ipc::FrameResize) {
      resized = true;
      continue;
    }
    ASSERT_EQ(f.type, ipc::FrameData);
    EXPECT_LE(f.payload.size(), 1u << 20);
    (resized ? after : before) += f.payload;
  }
  EXPECT_TRUE(resized);
  EXPECT_EQ(before, sent);
  EXPECT_TRUE(after == paste) << after.size() << " of " << paste.size() << " bytes in order";
}

// The harness's page server makes its calls on the App's own executor: input must still leave
// (its writer is started on that executor, not run under the queue's lock).
TEST_F(LocalSessions, InputCalledOnTheAppsExecutorIsSent) {
  FrameSink sink;
  FakeDaemon d;
  d.Push(sink.Script());
  auto app = makeApp(d.Addr());
  webwin::Dispatch dispatch;
  app->Bind(dispatch);
  webwin::CallPool pool;
  ASSERT_TRUE(app->OpenSession("", "sh", "", 80, 24));

  std::atomic<int> answered{0}, failed{0};
  boost::asio::post(app->Executor(), [&] {
    for (const char* text : {"one", "two"}) {
      dispatch.Run(pool, "SendInput", {"s1", sys::EncodeBase64(text)}, [&](webwin::CallResult r) {
        failed += !r;
        ++answered;
      });
    }
  });
  ASSERT_TRUE(sessiond::testing::Eventually([&] { return answered.load() == 2; }));
  EXPECT_EQ(failed, 0);
  app->CloseSession("s1");
  ASSERT_TRUE(sessiond::testing::Eventually([&] { return sink.readToEnd.load(); }));
  std::lock_guard lock(sink.mu);
  std::string got;
  for (const auto& f : sink.frames) {
    if (f.type == ipc::FrameData) got += f.payload;
  }
  EXPECT_EQ(got, "onetwo");
}

// A page that stops acknowledging pauses the session's reader after a bounded amount; as the page
// catches up the rest follows; not one byte is lost or reordered.
TEST_F(LocalSessions, OutputWaitsForThePageAndLosesNothing) {
  constexpr std::size_t kFrame = 64 << 10, kTotal = 24 << 20;
  std::string all(kTotal, '\0');
  for (std::size_t i = 0; i < kTotal; ++i) all[i] = char(i * 2654435761u >> 24);
  std::atomic<std::size_t> written{0};
  FakeDaemon d;
  d.Push([&](int fd, const std::string&) {
    testing::writeAll(fd, "{\"ok\":true,\"id\":\"s1\"}\n");
    for (std::size_t at = 0; at < kTotal; at += kFrame) {
      if (!testing::writeAll(fd, ipc::EncodeFrame(ipc::FrameData, all.substr(at, kFrame)))) return;
      written += kFrame;
    }
    testing::writeAll(fd, ipc::EncodeFrame(ipc::FrameExit, ""));
  });
  auto app = makeApp(d.Addr());
  ASSERT_TRUE(app->OpenSession("", "sh", "", 80, 24));
  // What the page has been sent, decoded as it arrives.
  std::string text;
  std::size_t seen = 0;
  auto shown = [&] {
    auto events = rec_.Events();
    for (; seen < events.size(); ++seen) {
      if (events[seen].name == "term:out:s1") {
        text += *sys::DecodeBase64(json::parse(events[seen].value).as_string());
      }
    }
    return text.size();
  };

  // Without acknowledgements the reader stops near the smallest window; the daemon's writes then
  // block.
  ASSERT_TRUE(
      sessiond::testing::Eventually([&] { return shown() >= std::size_t(kMinOutputWindow); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(shown(), std::size_t(kMinOutputWindow) + 2 * kFrame);
  EXPECT_LT(written.load(), kTotal);

  // The page catches up: acknowledging what it has shown brings the rest.
  std::size_t acked = 0;
  ASSERT_TRUE(sessiond::testing::Eventually(
      [&] {
        std::size_t now = shown();
        app->AckOutput("s1", static_cast<std::int64_t>(now - acked));
        acked = now;
        return rec_.WaitFor("term:exit:s1", 1ms);
      },
      30s));
  shown();
  EXPECT_EQ(rec_.Events().back().name, "term:exit:s1");
  EXPECT_TRUE(text == all) << text.size() << " of " << kTotal << " bytes in order";
}

// A session paused for a page that stopped acknowledging still ends when the page closes it.
TEST_F(LocalSessions, ClosingAPausedSessionEndsIt) {
  FakeDaemon d;
  std::atomic<bool> stop{false};
  d.Push([&](int fd, const std::string&) {
    testing::writeAll(fd, "{\"ok\":true,\"id\":\"s1\"}\n");
    const std::string frame = ipc::EncodeFrame(ipc::FrameData, std::string(64 << 10, 'x'));
    while (!stop && testing::writeAll(fd, frame)) {
    }
  });
  auto app = makeApp(d.Addr());
  ASSERT_TRUE(app->OpenSession("", "sh", "", 80, 24));
  ASSERT_TRUE(rec_.WaitFor("term:out:s1"));
  std::this_thread::sleep_for(200ms);
  app->CloseSession("s1");
  EXPECT_TRUE(rec_.WaitFor("term:exit:s1"));
  stop = true;
}

TEST_F(LocalSessions, KickedEndsTheSessionAfterItsOutput) {
  FakeDaemon d;
  d.Push(FakeDaemon::Reply(R"({"ok":true,"id":"s1"})",
                           ipc::EncodeFrame(1, "last words") + ipc::EncodeFrame(4, "")));
  auto app = makeApp(d.Addr());
  ASSERT_TRUE(app->OpenSession("s1", "sh", "", 80, 24));
  ASSERT_TRUE(rec_.WaitFor("term:kicked:s1"));
  auto out = outputOf(rec_.Events(), "s1");
  EXPECT_EQ(out.text, "last words");
  EXPECT_EQ(out.after, "term:kicked:s1");
  EXPECT_EQ(app->SendInput("s1", "aGk=").error().text, "no such session");
}

// The real daemon: an empty list, output before exit, and a resumed session replaying its
// output.
TEST_F(LocalSessions, WithTheRealDaemon) {
  sessiond::testing::DaemonOptions o;
  o.withToken = false;
  o.env = {"HARVELIN_TOKEN=" + std::string(kToken)};
  sessiond::testing::Daemon daemon(o);
  ASSERT_TRUE(daemon.Started()) << daemon.Log();
  auto app = makeApp(daemon.Addr());

  auto list = app->ListLocalSessions();
  ASSERT_TRUE(list) << list.error().text;
  EXPECT_EQ(*list, json::array());

  auto sid = app->OpenSession("", "sh", "", 80, 24);
  ASSERT_TRUE(sid) << sid.error().text;
  ASSERT_TRUE(app->SendInput(*sid, sys::EncodeBase64("echo mark-$((6*7))\r")));
  ASSERT_TRUE(sessiond::testing::Eventually(
      [&] { return outputOf(rec_.Events(), *sid).text.find("mark-42") != std::string::npos; }));
  app->CloseSession(*sid);
  ASSERT_TRUE(rec_.WaitFor("term:exit:" + *sid));

  auto listed = app->ListLocalSessions();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->as_array().size(), 1u);
  EXPECT_EQ(listed->as_array()[0].at("id").as_string(), *sid);

  Recorder again;
  app->SetHost(again.Host());
  auto resumed = app->OpenSession(*sid, "sh", "", 100, 30);
  ASSERT_TRUE(resumed) << resumed.error().text;
  EXPECT_EQ(*resumed, *sid);
  ASSERT_TRUE(app->SendInput(*sid, sys::EncodeBase64("exit\r")));
  ASSERT_TRUE(again.WaitFor("term:exit:" + *sid));
  auto out = outputOf(again.Events(), *sid);
  EXPECT_NE(out.text.find("mark-42"), std::string::npos);  // replayed
  EXPECT_EQ(out.after, "term:exit:" + *sid);
  app->SetHost(rec_.Host());  // `again` goes first
}

}  // namespace
}  // namespace hv::desktop
