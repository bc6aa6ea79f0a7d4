// hvlogin's real window on a display, signing in against hvfake's sign-in page through a
// stand-in browser (installed as xdg-open), and hvdesk's hand-off to it.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "internal/sys/file.h"
#include "internal/sys/test_env.h"
#include "tests/fakes/controld/fake_controld.h"
#include "tests/fakes/controld/fake_http.h"
#include "tests/gui/gui_harness.h"

namespace hv::signin {
namespace {

namespace fs = std::filesystem;
using namespace gui::testing;
using sys::testing::ModeOf;
using sys::testing::TempDir;

// Where the page puts its controls in the 640 x 480 window.
constexpr const char* kSignInX = "320";
constexpr const char* kSignInY = "300";
constexpr const char* kCancelY = "330";

// The programs running from `dir` (started again by hvlogin or by each other), ended.
void endProgramsIn(const std::string& dir) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::error_code ec;
    auto exe = fs::read_symlink(e.path() / "exe", ec);
    if (!ec && exe.parent_path() == dir) kill(std::stoi(e.path().filename()), SIGKILL);
  }
}

// Ends them when the test ends, however it ends.
struct EndProgramsIn {
  std::string dir;
  ~EndProgramsIn() { endProgramsIn(dir); }
};

// A user without a key, the fake control service and web site, and the stand-in browser.
struct User {
  User() {
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "path");
    fs::create_symlink(HV_FAKE_BROWSER, dir / "path/xdg-open");
    auto line = fake.ReadLineWith("controld ");
    if (line) site = line->substr(line->find(' ') + 1);
  }
  std::vector<std::string> Env(std::vector<std::string> more = {}) const {
    std::vector<std::string> env{
        "HOME=" + dir.path(),
        "XDG_CONFIG_HOME=" + dir / "cfg",
        "XDG_RUNTIME_DIR=" + dir / "run",
        "PATH=" + dir / "path" + ":" + std::getenv("PATH"),
        "HV_BROWSER_LOG=" + browserLog,
        "HARVELIN_SITE_URL=" + site,
        "HARVELIN_CONTROLD_URL=" + site,
        "HARVELIN_CONTROL_ADDR=" + sys::testing::UnusedLoopbackAddress()};
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }
  // Clicks the Sign In button until the browser was sent to the site.
  bool SignIn(const std::string& w) {
    return Eventually(
        [&] {
          Xdo({"mousemove", "--window", w, kSignInX, kSignInY, "click", "1"});
          return Eventually([&] { return FileText(browserLog).find("open ") != std::string::npos; },
                            2s);
        },
        20s);
  }

  TempDir dir;
  // Its request log (standard error) is read with its standard output.
  Program fake{"/bin/sh", {"-c", "exec \"$0\" 2>&1", HV_BIN_DIR "/hvfake"}};
  std::string site;
  const std::string browserLog = dir / "browser.log";
};

TEST(HvloginWindow, SignsInThroughTheBrowserIntoAPrivateFile) {
  User u;
  ASSERT_FALSE(u.site.empty());
  const std::string out = u.dir / "f.json";
  Program login(HV_BIN_DIR "/hvlogin", {"-out", out}, u.Env());
  auto w = FindWindow("Harvelin", login.Pid());
  ASSERT_TRUE(w);
  auto g = WindowGeometry(*w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 640);
  EXPECT_EQ(g->height, 480);
  std::this_thread::sleep_for(500ms);  // the page's first paint
  EXPECT_TRUE(SaveScreenshot(*w, ArtifactDir() + "/hvlogin-window.png"));

  ASSERT_TRUE(u.SignIn(*w)) << FileText(u.browserLog);
  EXPECT_EQ(login.WaitExit(30s), 0) << FileText(u.browserLog);
  const std::string log = FileText(u.browserLog);
  EXPECT_NE(log.find("open " + u.site + "/signin.html?cb=http%3A%2F%2F127.0.0.1%3A"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("&client=desktop"), std::string::npos) << log;
  EXPECT_NE(log.find("callback 200 Signed in"), std::string::npos) << log;
  EXPECT_EQ(FileText(out), R"({"email":"user@example.com","token":"ak-test-0123456789"})");
  EXPECT_EQ(ModeOf(out), 0600u);
  // No outcome on standard output (the window's web process may print warnings of its own).
  const std::string printed = login.ReadRest();
  EXPECT_EQ(printed.find('{'), std::string::npos) << printed;
  EXPECT_EQ(FileText(u.dir / "cfg/harvelin/auth-key.txt"), "ak-test-0123456789\n");
}

TEST(HvloginWindow, CancelThenCloseExitsOneAndStaysSingle) {
  User u;
  Program login(HV_BIN_DIR "/hvlogin", {}, u.Env({"HV_BROWSER_STAY=1"}));
  auto w = FindWindow("Harvelin", login.Pid());
  ASSERT_TRUE(w);
  ASSERT_TRUE(u.SignIn(*w));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(SaveScreenshot(*w, ArtifactDir() + "/hvlogin-waiting.png"));
  ASSERT_TRUE(Xdo({"mousemove", "--window", *w, kSignInX, kCancelY, "click", "1"}));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(login.WaitExit(0ms));
  // A second start brings the first window back and leaves without an outcome.
  ASSERT_TRUE(Xdo({"windowminimize", "--sync", *w}));
  Program second(HV_BIN_DIR "/hvlogin", {}, u.Env());
  EXPECT_EQ(second.WaitExit(20s), 1);
  EXPECT_TRUE(Eventually([&] { return WindowVisible(*w); })) << "not shown again";
  ASSERT_TRUE(Xdo({"mousemove", "--window", *w, "612", "22", "click", "1"}));  // the close mark
  EXPECT_EQ(login.WaitExit(20s), 1);
  const std::string printed = login.ReadRest();
  EXPECT_EQ(printed.find('{'), std::string::npos) << printed;
  EXPECT_FALSE(fs::exists(u.dir / "cfg/harvelin/auth-key.txt"));
}

// hvdesk without a key starts hvlogin, which signs in and starts hvdesk again: its window opens.
TEST(HvloginWindow, DesktopHandsOffAndOpensSignedIn) {
  User u;
  fs::copy_file(HV_BIN_DIR "/hvlogin", u.dir / "bin/hvlogin");
  fs::copy_file(HV_BIN_DIR "/hvdesk-selfcheck", u.dir / "bin/hvdesk");
  EndProgramsIn end{u.dir / "bin"};
  const auto env = u.Env();
  Program desk(u.dir / "bin/hvdesk", {}, env);
  EXPECT_EQ(desk.WaitExit(20s), 0);
  auto w = FindWindow("Harvelin");
  ASSERT_TRUE(w) << FileText(u.dir / "bin/desktop.log");
  auto loginPid = Xdo({"getwindowpid", *w});
  ASSERT_TRUE(loginPid);
  EXPECT_EQ(fs::read_symlink("/proc/" + *loginPid + "/exe"), u.dir / "bin/hvlogin");
  ASSERT_TRUE(u.SignIn(*w));

  // The new hvdesk's window, signed in.
  std::optional<std::string> deskPid;
  ASSERT_TRUE(Eventually(
      [&] {
        auto found = FindWindow("Harvelin", 0, 1s);
        deskPid = found ? Xdo({"getwindowpid", *found}) : std::nullopt;
        std::error_code ec;
        return deskPid &&
               fs::read_symlink("/proc/" + *deskPid + "/exe", ec) == u.dir / "bin/hvdesk";
      },
      30s))
      << FileText(u.browserLog) << FileText(u.dir / "bin/desktop.log");
  EXPECT_EQ(FileText(u.dir / "cfg/harvelin/auth-key.txt"), "ak-test-0123456789\n");
}

// hvhostd without a key hands over to hvlogin (as the host's client) and exits; started again
// once signed in, it joins the control service with the new key.
TEST(HvloginWindow, HostAgentHandsOffAndJoinsSignedIn) {
  User u;
  for (const char* p : {"hvhostd", "hvsession", "hvlogin"}) {
    fs::copy_file(std::string(HV_BIN_DIR "/") + p, u.dir / ("bin/" + std::string(p)));
  }
  EndProgramsIn end{u.dir / "bin"};
  Program host(u.dir / "bin/hvhostd", {}, u.Env());
  EXPECT_EQ(host.WaitExit(20s), 0);
  auto w = FindWindow("Harvelin");
  ASSERT_TRUE(w);
  ASSERT_TRUE(u.SignIn(*w));
  EXPECT_NE(FileText(u.browserLog).find("&client=host"), std::string::npos)
      << FileText(u.browserLog);
  EXPECT_TRUE(u.fake.ReadLineWith("POST /hosts -> 200", 30s)) << FileText(u.dir / "bin/host.log");
  EXPECT_EQ(FileText(u.dir / "cfg/harvelin/auth-key.txt"), "ak-test-0123456789\n");
}

// Where hvlogin's sign-out question puts its Sign Out button.
constexpr const char* kSignOutY = "313";

// The window of a program running from `exe`, other than process `other`, and its process id.
std::optional<std::pair<std::string, pid_t>> windowOf(const fs::path& exe, pid_t other = 0,
                                                      std::chrono::milliseconds limit = 30s) {
  std::optional<std::pair<std::string, pid_t>> found;
  Eventually(
      [&] {
        for (const auto& e : fs::directory_iterator("/proc")) {
          std::error_code ec;
          if (fs::read_symlink(e.path() / "exe", ec) != exe || ec) continue;
          pid_t pid = std::stoi(e.path().filename());
          if (pid == other) continue;
          if (auto w = FindWindow("Harvelin", pid, 0ms)) {
            found.emplace(*w, pid);
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

// Sign Out in hvdesk while the host agent holds /recheck-auth for the sign-in window's whole wait
// (the key is gone meanwhile): the page still ends in its own steps, so the sign-in window comes
// back and hvdesk ends.
TEST(HvloginWindow, SignOutFromTheDesktopWhileTheHostAgentTakesItsTime) {
  User u;
  fs::copy_file(HV_BIN_DIR "/hvlogin", u.dir / "bin/hvlogin");
  fs::copy_file(HV_BIN_DIR "/hvdesk", u.dir / "bin/hvdesk");
  EndProgramsIn end{u.dir / "bin"};
  const fs::path key = u.dir / "cfg/harvelin/auth-key.txt";
  fs::create_directories(key.parent_path());
  std::ofstream(key) << fakes::kTestKey << "\n";
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
  fakes::FakeHttpServer agent([](const fakes::Request&) { return fakes::Reply::Json(200, "{}"); });
  fakes::Reply held = fakes::Reply::Json(200, "{}");
  held.hold = "never";
  agent.Set("/recheck-auth", held);

  Program desk(
      u.dir / "bin/hvdesk", {},
      u.Env({"HARVELIN_CONTROL_ADDR=" + agent.URL().substr(7),
             R"(HVDESK_PAGE_TEST={"watch":{"where":[".account-btn","[data-entry=signout]"]}})"}));
  auto w = FindWindow("Harvelin", desk.Pid());
  ASSERT_TRUE(w);
  const std::string log = u.dir / "bin/desktop.log";
  // Clicks where the page logs `sel` is shown until `then` holds.
  auto clickShown = [&](const std::string& sel, auto then) {
    const std::regex at("test where " +
                        std::regex_replace(sel, std::regex(R"([.\[\]])"), R"(\$&)") +
                        R"re( \{"x":(\d+),"y":(\d+)\})re");
    return Eventually(
        [&] {
          std::smatch m;
          std::string text = FileText(log);
          if (!std::regex_search(text, m, at)) return false;
          Xdo({"mousemove", "--window", *w, m[1].str(), m[2].str(), "click", "1"});
          return Eventually(then, 2s);
        },
        30s);
  };
  ASSERT_TRUE(clickShown(".account-btn", [&] {
    return FileText(log).find("test where [data-entry=signout] {") != std::string::npos;
  })) << FileText(log);
  std::optional<std::pair<std::string, pid_t>> question;
  ASSERT_TRUE(clickShown("[data-entry=signout]", [&] {
    question = windowOf(u.dir / "bin/hvlogin", 0, 0ms);
    return question.has_value();
  })) << FileText(log);
  std::this_thread::sleep_for(500ms);  // the page's first paint
  EXPECT_TRUE(SaveScreenshot(question->first, ArtifactDir() + "/hvlogin-signout.png"));
  // Its Sign Out: the key goes, then the host agent is told and keeps it waiting.
  ASSERT_TRUE(Eventually(
      [&] {
        Xdo({"mousemove", "--window", question->first, kSignInX, kSignOutY, "click", "1"});
        return agent.WaitForRequests("/recheck-auth", 1, 2s);
      },
      20s));
  EXPECT_TRUE(u.fake.ReadLineWith("POST /logout", 20s));
  // hvdesk ends and a new sign-in window takes its place.
  EXPECT_TRUE(desk.WaitExit(30s)) << FileText(log);
  auto signIn = windowOf(u.dir / "bin/hvlogin", question->second);
  ASSERT_TRUE(signIn) << FileText(log);
  EXPECT_FALSE(fs::exists(key));
  std::this_thread::sleep_for(500ms);  // the page's first paint
  EXPECT_TRUE(SaveScreenshot(signIn->first, ArtifactDir() + "/hvlogin-after-signout.png"));
}

}  // namespace
}  // namespace hv::signin
