#include "hostd/tray/tray_menu.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "hostd/control/state.h"
#include "hostd/tray/host_options.h"
#include "internal/co/coro.h"
#include "internal/sys/test_env.h"
#include "tests/fakes/controld/fake_controld.h"

namespace hv::hostd {
namespace {

using namespace std::chrono_literals;

// The menu as "id:kind:text" lines, with the markers the shape tests look at.
std::vector<std::string> shape(const std::vector<TrayItem>& items) {
  std::vector<std::string> out;
  for (const TrayItem& i : items) {
    std::string line = std::to_string(i.look.id) + ":" + std::to_string(i.look.kind);
    if (i.look.kind != ui::kSeparator) line += ":" + i.look.line1;
    if (i.look.kind == ui::kHeader) {
      line += "|" + i.look.line2 + "|" + i.look.uptime + (i.look.online ? "|green" : "|grey");
    }
    if (i.look.updot) line += "*";
    if (i.look.disabled != (i.look.kind == ui::kHeader || i.look.kind == ui::kSeparator)) {
      line += "!";
    }
    if ((i.action == nullptr) != i.look.disabled) line += "?";
    out.push_back(line);
  }
  return out;
}

TrayActions someActions() {
  auto nop = [] {};
  return {nop, nop, nop, nop, nop, nop, nop};
}

TEST(TrayMenu, Shapes) {
  struct Case {
    const char* what;
    TrayView view;
    std::vector<std::string> menu;
  };
  const Case cases[] = {
      {"no controller",
       {.sessions = std::nullopt},
       {"100:4:Open Client", "101:5", "102:2:Sessions …", "103:5", "104:2:About", "105:5",
        "106:2:Exit"}},
      {"offline without an account",
       {.controller = true, .status = "Not signed in", .sessions = 3},
       {"100:2:Sign In…", "101:5", "102:4:Open Client", "103:5", "104:2:Sessions (3) …", "105:5",
        "106:2:About", "107:2:Options…", "108:5", "109:2:Exit"}},
      {"offline with an e-mail",
       {.controller = true,
        .status = "Offline: no server",
        .account = "me@example.com",
        .sessions = 0},
       {"100:3:me@example.com|Offline: no server||grey", "101:5", "102:4:Open Client", "103:5",
        "104:2:Sessions (0) …", "105:5", "106:2:About", "107:2:Options…", "108:5", "109:2:Sign Out",
        "110:5", "111:2:Exit"}},
      {"online, blank e-mail, update offered",
       {.controller = true,
        .status = "Online",
        .online = true,
        .account = "   ",
        .uptime = 2h + 5min,
        .updateOffered = true},
       {"100:3:Signed in|Online|2h|green", "101:5", "102:4:Open Client", "103:5",
        "104:2:Sessions …", "105:5", "106:2:About*", "107:2:Options…", "108:5", "109:2:Sign Out",
        "110:5", "111:2:Exit"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shape(buildTrayMenu(c.view, someActions())), c.menu) << c.what;
  }
}

TEST(TrayMenu, ShortTexts) {
  struct Dur {
    std::int64_t secs;
    const char* text;
  };
  for (Dur d : {Dur{0, "0s"}, Dur{59, "59s"}, Dur{60, "1m"}, Dur{90, "1m"}, Dur{3600, "1h"},
                Dur{86399, "23h"}, Dur{86400, "1d"}, Dur{2 * 86400 + 23 * 3600, "2d"}}) {
    EXPECT_EQ(humanDur(d.secs), d.text) << d.secs;
  }
  EXPECT_EQ(humanUptimeShort(59999ms), "59s");

  struct Shell {
    const char* shell;
    const char* label;
  };
  for (Shell s : {Shell{"C:\\Windows\\System32\\cmd.exe", "Command Prompt"},
                  Shell{"pwsh", "PowerShell"}, Shell{"PowerShell.EXE", "PowerShell"},
                  Shell{"/usr/bin/zsh", "zsh"}, Shell{"/bin/BASH", "bash"}, Shell{"sh", "sh"},
                  Shell{"/usr/bin/fish", "/usr/bin/fish"}, Shell{"", ""}}) {
    EXPECT_EQ(shellLabel(s.shell), s.label) << s.shell;
  }

  EXPECT_EQ(exitConfirmBody(0), "Quit Harvelin and shut down the host?");
  EXPECT_EQ(exitConfirmBody(1),
            "Quit Harvelin and shut down the host?\n\n"
            "This will terminate the 1 running session on this host.");
  EXPECT_EQ(exitConfirmBody(3),
            "Quit Harvelin and shut down the host?\n\n"
            "This will terminate all 3 running sessions on this host.");
}

// A fake clock and timer around the click machine, recording what it did.
struct Clicks {
  ClickMachine::Clock::time_point now{};
  bool timer = false;
  int menus = 0, clients = 0;
  ClickMachine m{{.now = [this] { return now; },
                  .startTimer = [this](std::chrono::milliseconds) { timer = true; },
                  .killTimer = [this] { timer = false; },
                  .showMenu = [this] { ++menus; },
                  .openClient = [this] { ++clients; }}};
  void after(std::chrono::milliseconds d) { now += d; }
  void fire() {
    if (!timer) return;
    timer = false;
    m.timer();
  }
};

TEST(TrayClicks, Machine) {
  {
    // A single click opens the menu once its timer fires.
    Clicks c;
    c.m.leftUp();
    EXPECT_TRUE(c.timer);
    c.after(500ms);
    c.fire();
    EXPECT_EQ(c.menus, 1);
  }
  {
    // A double click opens the client and no menu; its own button-up does not re-arm the timer.
    Clicks c;
    c.m.leftUp();
    c.after(200ms);
    c.m.leftDblClk();
    c.after(100ms);
    c.m.leftUp();
    c.after(1s);
    c.fire();
    EXPECT_EQ(c.clients, 1);
    EXPECT_EQ(c.menus, 0);
    // Later than 450 ms after it, a click counts again.
    c.after(450ms);
    c.m.leftUp();
    c.fire();
    EXPECT_EQ(c.menus, 1);
  }
  {
    // A right click while the timer runs gives one menu.
    Clicks c;
    c.m.leftUp();
    c.after(100ms);
    c.m.contextMenu();
    c.after(1s);
    c.fire();
    EXPECT_EQ(c.menus, 1);
    EXPECT_FALSE(c.m.timerPending());
  }
  {
    // Clicks faster than the timer: still one menu.
    Clicks c;
    for (int i = 0; i < 5; ++i) c.m.leftUp();
    c.fire();
    c.m.timer();  // a late tick of a timer already killed
    EXPECT_EQ(c.menus, 1);
  }
}

TEST(TrayOptions, SessionRows) {
  std::vector<ipc::SessionInfo> sessions = {
      {.id = "abcdef0123456789",
       .shell = "/bin/bash",
       .attached = true,
       .ageSecs = 7200,
       .idleSecs = 30},
      {.id = "0011223344556677", .shell = "pwsh", .ageSecs = 90, .idleSecs = 86400},
      {.id = "short", .shell = "fish"},
  };
  const std::map<std::string, std::string> names = {{"abcdef0123456789", "<b>build</b>"},
                                                    {"0011223344556677", ""}};
  auto rows = sessionRows(sessions, &names);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "<b>build</b>");
  EXPECT_EQ(rows[0].shell, "bash");
  EXPECT_EQ(rows[0].status, "● Attached");
  EXPECT_EQ(rows[0].online, "2h");
  EXPECT_EQ(rows[0].idle, "30s");
  EXPECT_EQ(rows[1].name, "00112233");
  EXPECT_EQ(rows[1].shell, "PowerShell");
  EXPECT_EQ(rows[1].idle, "1d");
  EXPECT_EQ(rows[2].name, "short");
  EXPECT_EQ(sessionRows(sessions, nullptr)[0].name, "abcdef01");
}

TEST(TrayOptions, ApplyRunsEachChangedStepAndShowsEachError) {
  std::vector<std::string> did, errors;
  OptionsSteps steps{
      .setLanguage = [&](const std::string& code) { did.push_back("lang " + code); },
      .rename = [&](const std::string& name) -> TextResult<void> {
        did.push_back("rename " + name);
        return TextError{"rename failed: taken"};
      },
      .setAgentNotify = [&](bool on) -> TextResult<void> {
        did.push_back(on ? "agent on" : "agent off");
        return TextError{"hooks broke"};
      },
      .setStartOnBoot = [&](bool on) -> TextResult<void> {
        did.push_back(on ? "boot on" : "boot off");
        return {};
      },
  };
  auto show = [&](const std::string& caption, const std::string& text) {
    errors.push_back(caption + ": " + text);
  };
  const OptionsState current{"pc", "system", false, true};
  applyOptions({"laptop", "de", true, false}, current, steps, show);
  EXPECT_EQ(did, (std::vector<std::string>{"lang de", "rename laptop", "agent on", "boot off"}));
  EXPECT_EQ(errors, (std::vector<std::string>{"Options…: rename failed: taken",
                                              "Agent Notifications: hooks broke"}));
  did.clear();
  errors.clear();
  // Nothing changed, or an empty name: nothing runs.
  applyOptions(current, current, steps, show);
  applyOptions({"", "system", false, true}, current, steps, show);
  EXPECT_TRUE(did.empty());
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(trimName("  pc \u3000"), "pc");
  EXPECT_EQ(languagePosition("zh-Hant"), 6);
  EXPECT_EQ(languagePosition("german"), 0);
}

class RenameTest : public ::testing::Test {
 protected:
  TextResult<void> rename(std::shared_ptr<HostControld> c, std::string name) {
    return co::RunBlocking(io_, renameHostEverywhere(std::move(c), std::move(name)));
  }
  // A controller joined to the fake as host h-0001.
  std::shared_ptr<HostControld> joined() {
    auto cc = std::make_shared<ControldClient>(fake_.URL(), fakes::kTestKey, net::HttpClient(5s));
    auto reg = co::RunBlocking(io_, cc->registerSelf("pc", "", "tok", {}));
    EXPECT_TRUE(reg);
    auto c = std::make_shared<HostControld>();
    c->setJoined(cc, reg->hostID, "pc");
    return c;
  }

  sys::testing::TempDir dir_;
  sys::testing::ScopedEnv config_{"XDG_CONFIG_HOME", dir_.path()};
  boost::asio::io_context io_;
  fakes::FakeControld fake_;
};

TEST_F(RenameTest, ChecksInOrderAndSendsNothingBeforeRegistration) {
  struct Case {
    std::shared_ptr<HostControld> controller;
    std::string name, error;
  };
  const Case cases[] = {
      {nullptr, "  \t", "name required"},
      {nullptr, "12345678901234567", "name too long (max 16 characters)"},
      {nullptr, "ok", "control plane not configured"},
      {std::make_shared<HostControld>(), "ok",
       "host is not signed in yet \u2014 try again once it's online"},
  };
  for (const Case& c : cases) {
    auto r = rename(c.controller, c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text, c.error);
  }
  EXPECT_EQ(fake_.RenameRequests(), 0);
}

TEST_F(RenameTest, SixteenCharactersInsideBlanksAreSavedTrimmed) {
  auto c = joined();
  const std::string name = "ÄÖÜäöü0123456789";  // 16 code points, 22 bytes
  ASSERT_TRUE(rename(c, "  " + name + "  "));
  EXPECT_EQ(fake_.FindHost("h-0001")->name, name);
  EXPECT_EQ(c->name(), name);
  EXPECT_EQ(c->joined().hostID, "h-0001");
  EXPECT_EQ(optionsCurrentName(c.get()), name);
  EXPECT_EQ(savedHostName(), name);
  auto r = rename(c, name + "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "name too long (max 16 characters)");
}

TEST_F(RenameTest, RefusalsAndGarbage) {
  auto c = joined();
  fake_.RefuseRenames("name taken");
  EXPECT_EQ(rename(c, "laptop").error().text, "rename failed: name taken");
  fake_.RefuseRenames("");
  struct Case {
    fakes::Reply reply;
    std::string error;
  };
  const Case cases[] = {
      {fakes::Reply::Json(200, R"({"ok":false,"error":"  "})"), "rename failed: server error"},
      {fakes::Reply::Json(200, R"({"ok":"yes"})"), "rename failed: server error"},
      {fakes::Reply{200, "<html>garbage"}, "rename failed: server error"},
      {fakes::Reply::Json(200, R"([1,2])"), "rename failed: server error"},
      {fakes::Reply::Json(403, R"({"error":"forbidden"})"), "forbidden"},
  };
  for (const Case& k : cases) {
    fake_.Http().Push("/hosts/name", k.reply);
    auto r = rename(c, "laptop");
    ASSERT_FALSE(r) << k.reply.body;
    EXPECT_EQ(r.error().text, k.error);
  }
  EXPECT_EQ(c->name(), "pc");
}

}  // namespace
}  // namespace hv::hostd
