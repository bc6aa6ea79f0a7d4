// hvdesk's real window against the fake control service, with the real host agent joined to it:
// a new local session made through the wizard answers what is typed into it.
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "internal/sys/file.h"
#include "internal/sys/test_env.h"
#include "tests/fakes/controld/fake_controld.h"
#include "tests/gui/gui_harness.h"

namespace hv::desktop {
namespace {

namespace fs = std::filesystem;
using namespace gui::testing;
using sys::testing::TempDir;

std::string logText(const std::string& path) {
  auto text = sys::ReadFile(path);
  return text ? *text : "";
}

// A loopback port nothing listens on: bound, then closed.
int closedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

TEST(HvdeskWizard, NewLocalSessionThroughTheWizardAnswersInItsTab) {
  fakes::FakeControld controld;
  TempDir dir;
  fs::create_directories(dir / "bin");
  fs::copy_file(HV_BIN_DIR "/hvdesk", dir / "bin/hvdesk");
  fs::create_directories(dir / "cfg/harvelin");
  fs::create_directories(dir / "projects/demo");
  std::ofstream(dir / "cfg/harvelin/auth-key.txt") << fakes::kTestKey << "\n";
  fs::permissions(dir / "cfg/harvelin/auth-key.txt",
                  fs::perms::owner_read | fs::perms::owner_write);

  const std::string sessiond = fmt::format("127.0.0.1:{}", closedPort());
  const std::vector<std::string> env = {
      "HOME=" + dir.path(), "XDG_CONFIG_HOME=" + dir / "cfg", "XDG_RUNTIME_DIR=" + dir / "run",
      "HARVELIN_CONTROLD_URL=" + controld.URL(), "HARVELIN_SESSIOND=" + sessiond,
      // The host agent's loopback control port, away from any other host agent's.
      fmt::format("HARVELIN_CONTROL_ADDR=127.0.0.1:{}", closedPort())};
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);

  // The host agent joins the fake service and starts its own session daemon.
  Program host(HV_BIN_DIR "/hvhostd",
               {"-controld", controld.URL(), "-sessiond", sessiond, "-addr", "127.0.0.1:0"}, env);
  ASSERT_TRUE(Eventually(
      [&] {
        auto hosts = controld.Hosts();
        return hosts.size() == 1 && controld.Signaling().Live(hosts[0].id) > 0;
      },
      30s));

  auto deskEnv = env;
  deskEnv.push_back(fmt::format(R"(HVDESK_PAGE_TEST={{"wizard":{{"shell":"sh","dir":"{}"}}}})",
                                dir / "projects/demo"));
  const std::string log = dir / "bin/desktop.log";
  Program desk(dir / "bin/hvdesk", {}, deskEnv);
  auto w = FindWindow("Harvelin", desk.Pid());
  ASSERT_TRUE(w) << logText(log);
  ASSERT_TRUE(Eventually(
      [&] { return logText(log).find("test wizard step dir") != std::string::npos; }, 60s))
      << logText(log);
  ASSERT_TRUE(Eventually(
      [&] { return logText(log).find("test wizard open sh") != std::string::npos; }, 30s))
      << logText(log);
  // The folder was checked on this PC and the session was named on the service.
  EXPECT_NE(logText(log).find("test wizard step details"), std::string::npos);
  EXPECT_TRUE(controld.Http().WaitForRequests("/hosts/sessions/name", 1, 10s));

  Xdo({"mousemove", "--window", *w, "550", "400"});
  ASSERT_TRUE(Xdo({"type", "--delay", "20", "echo hi; pwd"}));
  ASSERT_TRUE(Xdo({"key", "Return"}));
  const std::string folder = dir / "projects/demo";
  EXPECT_TRUE(Eventually(
      [&] {
        const std::string text = logText(log);
        return text.find(R"("hi",")" + folder + "\"") != std::string::npos;
      },
      20s))
      << logText(log);
  std::this_thread::sleep_for(1s);  // the text is in the buffer; let a frame draw it
  EXPECT_TRUE(SaveScreenshot(*w, ArtifactDir() + "/hvdesk-wizard-session.png"));
  EXPECT_EQ(logText(log).find("test wizard failed"), std::string::npos) << logText(log);
}

// Settings picked in the drawer by clicking survive closing the window and starting again.
TEST(HvdeskWizard, SettingsSurviveARestart) {
  fakes::FakeControld controld;
  TempDir dir;
  fs::create_directories(dir / "bin");
  fs::copy_file(HV_BIN_DIR "/hvdesk", dir / "bin/hvdesk");
  fs::create_directories(dir / "cfg/harvelin");
  std::ofstream(dir / "cfg/harvelin/auth-key.txt") << fakes::kTestKey << "\n";
  fs::permissions(dir / "cfg/harvelin/auth-key.txt",
                  fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  const std::vector<std::string> env = {
      "HOME=" + dir.path(), "XDG_CONFIG_HOME=" + dir / "cfg", "XDG_RUNTIME_DIR=" + dir / "run",
      "HARVELIN_CONTROLD_URL=" + controld.URL(),
      fmt::format("HARVELIN_SESSIOND=127.0.0.1:{}", closedPort())};
  const std::string log = dir / "bin/desktop.log";
  {
    auto deskEnv = env;
    deskEnv.push_back(R"(HVDESK_PAGE_TEST={"settings":{"scheme":"dracula","up":2}})");
    Program desk(dir / "bin/hvdesk", {}, deskEnv);
    auto w = FindWindow("Harvelin", desk.Pid());
    ASSERT_TRUE(w) << logText(log);
    ASSERT_TRUE(Eventually(
        [&] {
          return logText(log).find(
                     R"(test settings saved {"schemeKey":"dracula","fontSize":16})") !=
                 std::string::npos;
        },
        60s))
        << logText(log);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(SaveScreenshot(*w, ArtifactDir() + "/hvdesk-settings.png"));
    // A click beside the drawer closes it, then the page's close button ends the program.
    ASSERT_TRUE(Xdo({"mousemove", "--window", *w, "100", "500", "click", "1"}));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(Xdo({"mousemove", "--window", *w, "1080", "16", "click", "1"}));
    ASSERT_EQ(desk.WaitExit(20s), 0) << logText(log);
  }
  auto deskEnv = env;
  deskEnv.push_back(R"(HVDESK_PAGE_TEST={"settings":{}})");
  Program desk(dir / "bin/hvdesk", {}, deskEnv);
  EXPECT_TRUE(Eventually(
      [&] {
        return logText(log).find(
                   R"(test settings at start {"schemeKey":"dracula","fontSize":16})") !=
               std::string::npos;
      },
      60s))
      << logText(log);
  EXPECT_EQ(logText(log).find("test settings failed"), std::string::npos) << logText(log);
}

}  // namespace
}  // namespace hv::desktop
