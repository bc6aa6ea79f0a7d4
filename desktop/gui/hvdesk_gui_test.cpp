// hvdesk's real window on a display, with the real session daemon behind it.
#include <filesystem>
#include <fstream>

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

TEST(HvdeskWindow, OpensServesThePageAndStaysSingle) {
  sessiond::testing::Daemon daemon;
  ASSERT_TRUE(daemon.Started()) << daemon.Log();
  TempDir dir;
  fs::create_directories(dir / "bin");
  fs::copy_file(HV_BIN_DIR "/hvdesk", dir / "bin/hvdesk");
  fs::create_directories(dir / "cfg/harvelin");
  std::ofstream(dir / "cfg/harvelin/auth-key.txt") << "key-1\n";
  fs::permissions(dir / "cfg/harvelin/auth-key.txt",
                  fs::perms::owner_read | fs::perms::owner_write);
  const std::vector<std::string> env{"HOME=" + dir.path(), "XDG_CONFIG_HOME=" + dir / "cfg",
                                     "XDG_RUNTIME_DIR=" + dir / "run",
                                     "HARVELIN_SESSIOND=" + daemon.Addr(),
                                     "HARVELIN_TOKEN=" + std::string(sessiond::testing::kToken)};
  const std::string log = dir / "bin/desktop.log";

  Program first(dir / "bin/hvdesk", {}, env);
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
  Program second(dir / "bin/hvdesk", {}, env);
  EXPECT_EQ(second.WaitExit(20s), 0);
  EXPECT_TRUE(Eventually([&] { return WindowVisible(*w); })) << "not shown again";
  EXPECT_FALSE(first.WaitExit(0ms));

  // The page's close button ends the program.
  ASSERT_TRUE(Xdo({"mousemove", "--window", *w, "1080", "16", "click", "1"}));
  EXPECT_EQ(first.WaitExit(20s), 0);
}

}  // namespace
}  // namespace hv::desktop
