// hvdesk's real window against the fake control service, with the real host agent joined to it:
// a new local session made through the wizard answers what is typed into it.
#include <filesystem>
#include <fstream>
#include <memory>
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

// A loopback port nothing listens on: bound, then closed.
int closedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// A user signed in to the fake service, with hvdesk copied into their folder; the session daemon
// and the host agent's control port are loopback ports nothing listens on.
struct Desk {
  Desk() {
    fs::create_directories(dir / "bin");
    fs::copy_file(HV_BIN_DIR "/hvdesk", dir / "bin/hvdesk");
    fs::create_directories(dir / "cfg/harvelin");
    std::ofstream(dir / "cfg/harvelin/auth-key.txt") << fakes::kTestKey << "\n";
    fs::permissions(dir / "cfg/harvelin/auth-key.txt",
                    fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    env = {"HOME=" + dir.path(), "XDG_CONFIG_HOME=" + dir / "cfg", "XDG_RUNTIME_DIR=" + dir / "run",
           "HARVELIN_CONTROLD_URL=" + controld.URL(), "HARVELIN_SESSIOND=" + sessiond,
           // The host agent's loopback control port, away from any other host agent's.
           fmt::format("HARVELIN_CONTROL_ADDR=127.0.0.1:{}", closedPort())};
  }
  // hvdesk with the page's test mode set to `test`.
  std::unique_ptr<Program> Start(const std::string& test) const {
    auto deskEnv = env;
    deskEnv.push_back("HVDESK_PAGE_TEST=" + test);
    return std::make_unique<Program>(dir / "bin/hvdesk", std::vector<std::string>{}, deskEnv);
  }
  // Whether the log holds `text` within `limit`.
  bool Logged(const std::string& text, std::chrono::milliseconds limit) const {
    return Eventually([&] { return Log().find(text) != std::string::npos; }, limit);
  }
  std::string Log() const { return FileText(dir / "bin/desktop.log"); }

  fakes::FakeControld controld;
  TempDir dir;
  const std::string sessiond = fmt::format("127.0.0.1:{}", closedPort());
  std::vector<std::string> env;
};

TEST(HvdeskWizard, NewLocalSessionThroughTheWizardAnswersInItsTab) {
  Desk d;
  fs::create_directories(d.dir / "projects/demo");
  // The host agent joins the fake service and starts its own session daemon.
  Program host(HV_BIN_DIR "/hvhostd",
               {"-controld", d.controld.URL(), "-sessiond", d.sessiond, "-addr", "127.0.0.1:0"},
               d.env);
  ASSERT_TRUE(Eventually(
      [&] {
        auto hosts = d.controld.Hosts();
        return hosts.size() == 1 && d.controld.Signaling().Live(hosts[0].id) > 0;
      },
      30s));

  const std::string folder = d.dir / "projects/demo";
  auto desk = d.Start(fmt::format(R"({{"wizard":{{"shell":"sh","dir":"{}"}}}})", folder));
  auto w = FindWindow("Harvelin", desk->Pid());
  ASSERT_TRUE(w) << d.Log();
  ASSERT_TRUE(d.Logged("test wizard step dir", 60s)) << d.Log();
  ASSERT_TRUE(d.Logged("test wizard open sh", 30s)) << d.Log();
  // The folder was checked on this PC and the session was named on the service.
  EXPECT_NE(d.Log().find("test wizard step details"), std::string::npos);
  EXPECT_TRUE(d.controld.Http().WaitForRequests("/hosts/sessions/name", 1, 10s));

  Xdo({"mousemove", "--window", *w, "550", "400"});
  ASSERT_TRUE(Xdo({"type", "--delay", "20", "echo hi; pwd"}));
  ASSERT_TRUE(Xdo({"key", "Return"}));
  EXPECT_TRUE(d.Logged(R"("hi",")" + folder + "\"", 20s)) << d.Log();
  std::this_thread::sleep_for(1s);  // the text is in the buffer; let a frame draw it
  EXPECT_TRUE(SaveScreenshot(*w, ArtifactDir() + "/hvdesk-wizard-session.png"));
  EXPECT_EQ(d.Log().find("test wizard failed"), std::string::npos) << d.Log();
}

// Settings picked in the drawer by clicking survive closing the window and starting again.
TEST(HvdeskWizard, SettingsSurviveARestart) {
  Desk d;
  const std::string picked = R"({"schemeKey":"dracula","fontSize":16})";
  {
    auto desk = d.Start(R"({"settings":{"scheme":"dracula","up":2}})");
    auto w = FindWindow("Harvelin", desk->Pid());
    ASSERT_TRUE(w) << d.Log();
    ASSERT_TRUE(d.Logged("test settings saved " + picked, 60s)) << d.Log();
    std::this_thread::sleep_for(1s);  // let a frame draw the drawer
    EXPECT_TRUE(SaveScreenshot(*w, ArtifactDir() + "/hvdesk-settings.png"));
    // A click beside the drawer closes it, then the page's close button ends the program.
    ASSERT_TRUE(Xdo({"mousemove", "--window", *w, "100", "500", "click", "1"}));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(Xdo({"mousemove", "--window", *w, "1080", "16", "click", "1"}));
    ASSERT_EQ(desk->WaitExit(20s), 0) << d.Log();
  }
  auto desk = d.Start(R"({"settings":{}})");
  EXPECT_TRUE(d.Logged("test settings at start " + picked, 60s)) << d.Log();
  EXPECT_EQ(d.Log().find("test settings failed"), std::string::npos) << d.Log();
}

}  // namespace
}  // namespace hv::desktop
