// hvupdate's real window on a display, offered the Debian package of this build by the fake
// control service: Update downloads and checks it and hands it to apt through pkexec (a recording
// stand-in); a packaged installation updates through apt instead.
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/sys/file.h"
#include "internal/sys/test_env.h"
#include "internal/sys/test_stub.h"
#include "tests/fakes/controld/fake_controld.h"
#include "tests/gui/gui_harness.h"

namespace hv::hvupdate {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace gui::testing;
using sys::testing::TempDir;

std::string sha256(const std::string& data) {
  unsigned char md[32];
  EVP_Digest(data.data(), data.size(), md, nullptr, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned char c : md) out += fmt::format("{:02x}", c);
  return out;
}

// The package of this build, made once per test program.
const std::string& package() {
  static TempDir dir;
  static std::string deb = [] {
    std::string cmd =
        "cpack --config " HV_BUILD_DIR "/CPackConfig.cmake -B " + dir.path() + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return std::string();
    for (const auto& e : fs::directory_iterator(dir.path())) {
      if (e.path().extension() == ".deb") return FileText(e.path());
    }
    return std::string();
  }();
  return deb;
}

struct Updater {
  explicit Updater(bool packaged) {
    fs::create_directories(dir / "app");
    fs::create_directories(dir / "path");
    fs::create_directories(dir / "run");
    fs::copy_file(HV_BIN_DIR "/hvupdate", dir / "app/hvupdate");
    if (packaged) std::ofstream(dir / "app/.package-managed");
    sys::testing::WriteRecordingStub(dir / "path/pkexec", pkexecLog);
    // A packaged installation goes through apt: it is offered the package but never takes it.
    const std::string deb = packaged ? std::string("not taken") : package();
    controld.Http().Set(
        "/dl/harvelin_1.0.3_amd64.deb",
        fakes::Reply{200, deb, {{"Content-Type", "application/vnd.debian.binary-package"}}});
    controld.SetConfigParam("latest_build", "int", 10400);
    controld.SetConfigParam("latest_version", "string", "1.0.4");
    controld.SetConfigParam("update_notes", "string", "Faster relay links.\nA new sign-in window.");
    controld.SetConfigParam("installer_url_linux", "string",
                            json::string(controld.URL() + "/dl/harvelin_1.0.3_amd64.deb"));
    controld.SetConfigParam("installer_sha256_linux", "string", json::string(sha256(deb)));
  }
  std::vector<std::string> Env() const {
    return {"HOME=" + dir.path(), "XDG_CONFIG_HOME=" + dir / "cfg",
            "XDG_RUNTIME_DIR=" + dir / "run", "PATH=" + dir / "path" + ":" + std::getenv("PATH")};
  }
  bool ClickUpdate(const std::string& w) {
    // The Update button sits below the notes in the update box.
    return Eventually(
        [&] {
          Xdo({"mousemove", "--window", w, kUpdateX, kUpdateY, "click", "1"});
          return Eventually([&] { return FileText(pkexecLog).ends_with("--\n"); }, 2s);
        },
        20s);
  }

  static constexpr const char* kUpdateX = "230";
  static constexpr const char* kUpdateY = "246";
  TempDir dir;
  const std::string pkexecLog = dir / "pkexec.rec";
  fakes::FakeControld controld;
};

TEST(HvupdateWindow, OffersThePackageAndHandsItToApt) {
  ASSERT_FALSE(package().empty()) << "cpack failed";
  Updater u(false);
  Program update(u.dir / "app/hvupdate", {"-base", u.controld.URL()}, u.Env());
  auto w = FindWindow("Harvelin", update.Pid());
  ASSERT_TRUE(w);
  ASSERT_TRUE(Eventually([&] { return !u.controld.Http().Requests("/config").empty(); }));
  std::this_thread::sleep_for(700ms);  // the answer painted, the window fitted to the card
  auto g = WindowGeometry(*w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 460);
  EXPECT_TRUE(SaveScreenshot(*w, ArtifactDir() + "/hvupdate-about.png"));

  ASSERT_TRUE(u.ClickUpdate(*w)) << "no update started";
  std::this_thread::sleep_for(200ms);
  SaveScreenshot(*w, ArtifactDir() + "/hvupdate-installing.png");
  EXPECT_EQ(update.WaitExit(20s), 0);  // quits once the installer started
  const std::string rec = FileText(u.pkexecLog);
  ASSERT_TRUE(rec.starts_with("apt-get\ninstall\n-y\n" + u.dir / "run/harvelin/update-")) << rec;
  const std::string path = rec.substr(19, rec.find('\n', 19) - 19);
  EXPECT_TRUE(path.ends_with("/harvelin_1.0.3_amd64.deb")) << path;
  EXPECT_EQ(FileText(path), package());  // the very file that was checked
}

TEST(HvupdateWindow, APackagedInstallationUpdatesThroughApt) {
  Updater u(true);
  Program update(u.dir / "app/hvupdate", {"-base", u.controld.URL(), "-mode", "wall"}, u.Env());
  auto w = FindWindow("Harvelin", update.Pid());
  ASSERT_TRUE(w);
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(SaveScreenshot(*w, ArtifactDir() + "/hvupdate-wall.png"));
  ASSERT_TRUE(Eventually(
      [&] {
        Xdo({"mousemove", "--window", *w, "230", "208", "click", "1"});
        return Eventually([&] { return FileText(u.pkexecLog).ends_with("--\n"); }, 2s);
      },
      20s));
  EXPECT_EQ(FileText(u.pkexecLog),
            "sh\n-c\napt-get update && apt-get install -y --only-upgrade harvelin\n--\n");
  EXPECT_EQ(update.WaitExit(20s), 0);
  EXPECT_TRUE(u.controld.Http().Requests("/dl/harvelin_1.0.3_amd64.deb").empty());
}

// Five clicks on the version line, each within 1.5 s of the one before, ask for the siblings'
// versions (the stand-in siblings record being asked); a pause starts the count again.
TEST(HvupdateWindow, FiveQuickClicksShowTheModules) {
  Updater u(true);
  sys::testing::WriteRecordingStub(u.dir / "app/hvdesk", u.dir / "asked",
                                   "echo 'hvdesk 1.0.3 (10311)'");
  Program update(u.dir / "app/hvupdate", {"-base", u.controld.URL()}, u.Env());
  auto w = FindWindow("Harvelin", update.Pid());
  ASSERT_TRUE(w);
  ASSERT_TRUE(Eventually([&] { return !u.controld.Http().Requests("/config").empty(); }));
  std::this_thread::sleep_for(700ms);
  auto clicks = [&](const char* n) {
    return Xdo(
        {"mousemove", "--window", *w, "230", "127", "click", "--repeat", n, "--delay", "150", "1"});
  };
  ASSERT_TRUE(clicks("4"));
  std::this_thread::sleep_for(1700ms);  // longer than the 1.5 s between two clicks
  ASSERT_TRUE(clicks("1"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(FileText(u.dir / "asked"), "") << "the count did not start again";
  ASSERT_TRUE(clicks("4"));
  ASSERT_TRUE(Eventually([&] { return FileText(u.dir / "asked") == "--hvversion\n--\n"; }));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(SaveScreenshot(*w, ArtifactDir() + "/hvupdate-modules.png"));
  ASSERT_TRUE(Xdo({"mousemove", "--window", *w, "432", "21", "click", "1"}));  // the close mark
  EXPECT_EQ(update.WaitExit(20s), 0);
}

}  // namespace
}  // namespace hv::hvupdate
