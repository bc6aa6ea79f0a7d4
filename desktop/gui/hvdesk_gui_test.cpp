// hvdesk's real window on a display, with the real session daemon behind it.
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "internal/sys/file.h"
#include "internal/sys/test_env.h"
#include "tests/gui/gui_harness.h"
#include "tests/sessiond/harness.h"

namespace hv::desktop {
namespace {

namespace fs = std::filesystem;
using namespace gui::testing;
using sys::testing::TempDir;

std::string logText(const std::string& path) {
  auto text = sys::ReadFile(path);
  return text ? *text : "";
}

// A signed-in user's folders and the real session daemon, for one hvdesk copied in as `exe`.
struct Desk {
  explicit Desk(const std::string& exe) {
    fs::create_directories(dir / "bin");
    fs::copy_file(HV_BIN_DIR "/" + exe, dir / "bin/hvdesk");
    fs::create_directories(dir / "cfg/harvelin");
    std::ofstream(dir / "cfg/harvelin/auth-key.txt") << "key-1\n";
    fs::permissions(dir / "cfg/harvelin/auth-key.txt",
                    fs::perms::owner_read | fs::perms::owner_write);
  }
  std::vector<std::string> Env() const {
    return {"HOME=" + dir.path(), "XDG_CONFIG_HOME=" + dir / "cfg",
            "XDG_RUNTIME_DIR=" + dir / "run", "HARVELIN_SESSIOND=" + daemon.Addr(),
            "HARVELIN_TOKEN=" + std::string(sessiond::testing::kToken)};
  }
  sessiond::testing::Daemon daemon;
  TempDir dir;
  const std::string exe = dir / "bin/hvdesk";
  const std::string log = dir / "bin/desktop.log";
};

TEST(HvdeskWindow, OpensServesThePageAndStaysSingle) {
  Desk desk("hvdesk-selfcheck");
  ASSERT_TRUE(desk.daemon.Started()) << desk.daemon.Log();
  const auto env = desk.Env();
  const std::string& log = desk.log;

  Program first(desk.exe, {}, env);
  auto w = FindWindow("Harvelin", first.Pid());
  ASSERT_TRUE(w) << logText(log);
  auto g = WindowGeometry(*w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 1100);
  EXPECT_EQ(g->height, 760);
  EXPECT_EQ(*FindWindow("Harvelin"), *w);  // one window of that name

  // The page's self-check: calls, refused calls, and a local session's output in order.
  ASSERT_TRUE(Eventually([&] { return logText(log).find("[js/") == std::string::npos; }));
  ASSERT_TRUE(Eventually(
      [&] {
        Xdo({"mousemove", "--window", *w, "100", "80", "click", "1"});
        return Eventually([&] { return logText(log).find("selfcheck") != std::string::npos; }, 2s);
      },
      20s))
      << logText(log);
  ASSERT_TRUE(Eventually(
      [&] {
        return logText(log).find("] selfcheck ok") != std::string::npos ||
               logText(log).find("selfcheck failed") != std::string::npos;
      },
      30s));
  EXPECT_NE(logText(log).find("[js/info] selfcheck ok"), std::string::npos) << logText(log);
  EXPECT_TRUE(SaveScreenshot(*w, ArtifactDir() + "/hvdesk-window.png"));

  // A second start hands over to the first: it exits 0 and the window comes back.
  ASSERT_TRUE(Xdo({"windowminimize", "--sync", *w}));
  Program second(desk.exe, {}, env);
  EXPECT_EQ(second.WaitExit(20s), 0);
  EXPECT_TRUE(Eventually([&] { return WindowVisible(*w); })) << "not shown again";
  EXPECT_FALSE(first.WaitExit(0ms));

  // The page's close button ends the program.
  ASSERT_TRUE(Xdo({"mousemove", "--window", *w, "1080", "16", "click", "1"}));
  EXPECT_EQ(first.WaitExit(20s), 0);
}

// The web interface in the real window: a local tab on the real daemon, typed into with the
// keyboard; the page (in test mode) logs its terminal's text whenever output pauses.
TEST(HvdeskWindow, WebInterfaceRunsALocalTerminal) {
  Desk desk("hvdesk");
  ASSERT_TRUE(desk.daemon.Started()) << desk.daemon.Log();
  const std::string testMode = R"(HVDESK_PAGE_TEST={"openLocal":"sh"})";
  auto env = desk.Env();
  env.push_back(testMode);
  Program desk_program(desk.exe, {}, env);
  auto w = FindWindow("Harvelin", desk_program.Pid());
  ASSERT_TRUE(w) << logText(desk.log);
  ASSERT_TRUE(
      Eventually([&] { return logText(desk.log).find("test screen") != std::string::npos; }, 30s))
      << logText(desk.log);
  Xdo({"mousemove", "--window", *w, "550", "400", "click", "1"});
  ASSERT_TRUE(Xdo({"type", "--delay", "20", "echo hi"}));
  ASSERT_TRUE(Xdo({"key", "Return"}));
  // The echoed command, then its output on a line of its own.
  EXPECT_TRUE(Eventually(
      [&] { return logText(desk.log).find(R"(echo hi","hi")") != std::string::npos; }, 20s))
      << logText(desk.log);
  std::this_thread::sleep_for(1s);  // the text is in the buffer; let a frame draw it
  EXPECT_TRUE(SaveScreenshot(*w, ArtifactDir() + "/hvdesk-terminal.png"));
}

}  // namespace
}  // namespace hv::desktop
