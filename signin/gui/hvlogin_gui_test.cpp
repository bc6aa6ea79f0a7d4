// hvlogin's real window on a display, signing in against hvfake's sign-in page through a
// stand-in browser (installed as xdg-open), and hvdesk's hand-off to it.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "internal/sys/file.h"
#include "internal/sys/test_env.h"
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

}  // namespace
}  // namespace hv::signin
