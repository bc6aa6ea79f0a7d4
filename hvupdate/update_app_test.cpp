#include "hvupdate/update_app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "internal/authkey/authkey.h"
#include "internal/sys/file.h"
#include "internal/sys/test_env.h"
#include "internal/sys/test_stub.h"
#include "tests/fakes/controld/fake_controld.h"

namespace hv::hvupdate {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using sys::testing::ScopedEnv;
using sys::testing::TempDir;
using sys::testing::WriteRecordingStub;
using sys::testing::WriteStubProgram;

std::string text(const std::string& path) {
  auto r = sys::ReadFile(path);
  return r ? *r : "";
}

// An update window without a window: its events, quits and opened pages are recorded.
class UpdateTest : public ::testing::Test {
 protected:
  UpdateTest() {
    fs::create_directories(dir_ / "run");
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "path");
    thread_ = std::thread([this] { io_.run(); });
  }
  ~UpdateTest() override {
    app_.reset();
    work_.reset();
    thread_.join();
  }
  UpdateApp& app(Options o = {}) {
    o.base = controld_.URL() + "/";
    o.site = "https://site.example";
    o.self = dir_ / "bin/hvupdate";
    o.timings.quit = 10ms;
    o.openBrowser = [this](const std::string& url) { record("open " + url); };
    o.emit = [this](std::string_view name, const json::value& v) {
      record(std::string(name) + " " + json::serialize(v));
    };
    o.quit = [this] { record("quit"); };
    o.resize = [this](int h) { record("resize " + std::to_string(h)); };
    app_ = std::make_unique<UpdateApp>(std::move(o), io_.get_executor());
    return *app_;
  }
  void record(std::string line) {
    std::lock_guard lock(mu_);
    log_.push_back(std::move(line));
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  json::object info() { return json::parse(app_->Info()).as_object(); }
  void param(const std::string& name, json::value v) {
    controld_.SetConfigParam(name, v.is_string() ? "string" : "int", std::move(v));
  }

  TempDir dir_;
  ScopedEnv cfg_{"XDG_CONFIG_HOME", dir_ / "cfg"};
  ScopedEnv rt_{"XDG_RUNTIME_DIR", dir_ / "run"};
  ScopedEnv path_{"PATH", dir_ / "path"};
  fakes::FakeControld controld_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;
  std::unique_ptr<UpdateApp> app_;
  std::mutex mu_;
  std::vector<std::string> log_;
};

TEST_F(UpdateTest, InfoFromTheRemoteConfiguration) {
  app({.platform = "host"});
  EXPECT_EQ(app_->Info(),
            R"({"block":false,"build":10311,"hard":false,"installerSha":"","installerUrl":"",)"
            R"("latestBuild":0,"latestVersion":"","level":0,"notes":"","packageManaged":false,)"
            R"("soft":false,"strong":false,"url":"","weak":false})");
  auto req = controld_.Http().Requests("/config").back();
  EXPECT_EQ(req.target, "/config?build=10311&os=linux&platform=host");
  EXPECT_EQ(req.Header("Authorization"), "");

  // Blocked above this build: the hard level, whatever the latest build says.
  authkey::Write(fakes::kTestKey);
  param("block_build", 10312);
  auto i = info();
  EXPECT_EQ(controld_.Http().Requests("/config").back().Bearer(), fakes::kTestKey);
  EXPECT_EQ(i["level"], 3);
  EXPECT_EQ(i["block"], true);
  EXPECT_EQ(i["hard"], true);
  EXPECT_EQ(i["soft"], false);
  EXPECT_EQ(i["weak"], true);

  // A newer build alone is offered without a level; a number sent as text reads as 0.
  controld_.RemoveConfigParam("block_build");
  param("latest_build", 10400);
  param("weak_prompt_build", "10400");
  param("installer_sha256_linux", "ABCDEF");
  i = info();
  EXPECT_EQ(i["level"], 0);
  EXPECT_EQ(i["latestBuild"], 10400);
  EXPECT_EQ(i["installerSha"], "abcdef");

  // Nonsense or an oversized reply: nothing known.
  for (std::string body : {std::string("not json"), R"({"params":{"latest_build":{"value":)" +
                                                        std::string(2 << 20, ' ') + "10400}}}"}) {
    controld_.Http().Push("/config", fakes::Reply::Json(200, body));
    EXPECT_EQ(info()["latestBuild"], 0) << body.size();
  }
  controld_.Http().Push("/config", fakes::Reply::Dropped());
  EXPECT_EQ(info()["latestBuild"], 0);
}

TEST(RcMap, IntTruncatesAndClamps) {
  RcMap rc = ParseConfig(
      R"({"params":{"a":{"value":1e30},"b":{"value":-1e30},"c":{"value":10311.9},)"
      R"("d":{"value":"10400"},"e":{"value":true},"f":{"value":18446744073709551615},)"
      R"("g":{"value":-7.9},"h":{"type":"int"},"s":{"value":"x"},"t":{"value":true}}})");
  EXPECT_EQ(rc.Int("a"), INT64_MAX);
  EXPECT_EQ(rc.Int("b"), INT64_MIN);
  EXPECT_EQ(rc.Int("c"), 10311);
  EXPECT_EQ(rc.Int("d"), 0);
  EXPECT_EQ(rc.Int("e"), 0);
  EXPECT_EQ(rc.Int("f"), INT64_MAX);
  EXPECT_EQ(rc.Int("g"), -7);
  EXPECT_EQ(rc.Int("h"), 0);
  EXPECT_EQ(rc.Int("missing"), 0);
  EXPECT_EQ(rc.Str("s"), "x");
  EXPECT_EQ(rc.Str("a"), "");
  EXPECT_TRUE(rc.Bool("t"));
  EXPECT_FALSE(rc.Bool("s"));
  EXPECT_TRUE(ParseConfig("[1]").Empty());
}

TEST_F(UpdateTest, ModuleVersionsProbeTheSiblings) {
  const std::string b = dir_ / "bin";
  WriteStubProgram(b + "/hvdesk", R"x(echo "hvdesk 1.0.3 (10311)")x");
  WriteStubProgram(b + "/hvhostd", R"x(echo "hvsession 1.0.1 (10245)")x");  // another name
  // Hangs, with a child of its own: both go.
  WriteStubProgram(b + "/hvsession", "/bin/sleep 30 & echo $! > '" + b + "/child'; wait");
  WriteStubProgram(b + "/hvlogin", R"x(echo "  hvlogin 1.0.3 (10311)  ")x");
  fs::create_directories(b + "/hvnotify");  // a folder is not a program
  app({.timings = {.probe = 500ms}});
  EXPECT_EQ(
      app_->ModuleVersions(),
      R"x([{"module":"hvdesk","version":"1.0.3 (10311)"},{"module":"hvhostd","version":""},)x"
      R"x({"module":"hvsession","version":""},{"module":"hvlogin","version":"1.0.3 (10311)"},)x"
      R"x({"module":"hvupdate","version":"1.0.3 (10311)"},{"module":"hvnotify","version":""}])x");
  std::string child(sys::TrimSpace(text(b + "/child")));
  ASSERT_FALSE(child.empty());
  // Killed: gone, or a zombie until init collects it, once the signal has been taken.
  std::string stat;
  EXPECT_TRUE(sys::testing::Eventually([&] {
    stat = text("/proc/" + child + "/stat");
    return stat.empty() || stat.find(") Z") != std::string::npos;
  })) << stat;
  for (auto [out, want] :
       std::vector<std::pair<std::string, std::string>>{{"hvdesk 1.0.3 (10311)", "1.0.3 (10311)"},
                                                        {"hvdesk", ""},
                                                        {" hvdesk 1.0", ""},
                                                        {"hvdeskX 1.0", ""},
                                                        {"hvdesk x", "x"}}) {
    EXPECT_EQ(VersionFrom("hvdesk", out), want) << out;
  }
}

TEST_F(UpdateTest, OpensOnlyWebAddressesAndClampsTheHeight) {
  app({.mode = "Wall"});
  EXPECT_EQ(app_->Mode(), "about");
  app_->OpenUpdate("  https://site.example/notes  ");
  app_->OpenUpdate("");
  app_->OpenUpdate("file:///etc/passwd");
  app_->Resize(100);
  app_->Resize(2000);
  app_->Resize(500);
  EXPECT_EQ(log(),
            (std::vector<std::string>{
                "open https://site.example/notes", "open https://site.example/#download",
                "open https://site.example/#download", "resize 220", "resize 900", "resize 500"}));
  app({.mode = "wall"});
  EXPECT_EQ(app_->Mode(), "wall");
}

// The installer, served by the control service's fake, checked, started, then the window quits.
TEST_F(UpdateTest, DownloadChecksStartsAndQuits) {
  const std::string installer = "#!/bin/sh\necho ran \"$@\" > '" + dir_ / "installer-ran" + "'\n";
  controld_.Http().Set(
      "/dl/setup.sh", fakes::Reply{200, installer, {{"Content-Type", "application/octet-stream"}}});
  unsigned char md[32];
  EVP_Digest(installer.data(), installer.size(), md, nullptr, EVP_sha256(), nullptr);
  std::string sha;
  for (unsigned char c : md) sha += fmt::format("{:02x}", c);
  const std::string url = controld_.URL() + "/dl/setup.sh";
  param("installer_url_linux", json::string(url));
  app();

  // Without a digest nothing runs: the download page opens and the page hears why.
  app_->runDownload(url);
  EXPECT_EQ(log(), (std::vector<std::string>{"open https://site.example/#download",
                                             R"(dl:error "no installer checksum")"}));
  EXPECT_TRUE(controld_.Http().Requests("/dl/setup.sh").empty());

  log_.clear();
  param("installer_sha256_linux", json::string(sha.c_str()));
  app_->runDownload(url);
  auto l = log();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], "dl:progress 100");
  EXPECT_TRUE(l[1].starts_with(R"(dl:done ")" + dir_ / "run/harvelin/update-")) << l[1];
  EXPECT_TRUE(l[1].ends_with(R"(/setup.sh")")) << l[1];
  EXPECT_EQ(l[2], "quit");
  for (int i = 0; i < 250 && text(dir_ / "installer-ran").empty(); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(text(dir_ / "installer-ran"), "ran\n");  // interactive: no arguments

  log_.clear();
  param("installer_sha256_linux", json::string(std::string(64, '0')));
  app_->runDownload(url);
  ASSERT_EQ(log().size(), 2u);
  EXPECT_TRUE(log()[1].starts_with(R"(dl:error "checksum mismatch: got )" + sha)) << log()[1];
}

TEST_F(UpdateTest, PackageUpdateThroughPkexecOrATerminal) {
  const std::string rec = dir_ / "pkexec.rec";
  WriteRecordingStub(dir_ / "path/pkexec", rec);
  app();
  app_->runPkgUpdate();
  EXPECT_EQ(text(rec),
            "sh\n-c\napt-get update && apt-get install -y --only-upgrade harvelin\n--\n");
  EXPECT_EQ(log(), (std::vector<std::string>{"dl:progress 40", "dl:progress 100", R"(dl:done "")",
                                             "quit"}));

  // Refused: a terminal finishes the job with the script.
  WriteRecordingStub(dir_ / "path/pkexec", rec, "exit 126");
  const std::string term = dir_ / "term.rec";
  WriteRecordingStub(dir_ / "path/xterm", term);
  log_.clear();
  app_->runPkgUpdate();
  EXPECT_EQ(
      log(),
      (std::vector<std::string>{
          "dl:progress 40",
          R"(dl:error "Opened a terminal to finish the update — enter your password there, then reopen Harvelin.")"}));
  std::string args;
  for (int i = 0; i < 250 && !(args = text(term)).ends_with("--\n"); ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(args.starts_with("-e\n" + dir_ / "run/harvelin/harvelin-update-")) << args;
  std::string script = args.substr(3, args.size() - 3 - 4);
  EXPECT_EQ(sys::testing::ModeOf(script), 0755u);
  EXPECT_EQ(text(script),
            "#!/bin/sh\necho 'Updating Harvelin — enter your password if prompted...'\n"
            "sudo apt-get update && sudo apt-get install -y --only-upgrade harvelin\necho\n"
            "echo 'Done. You can close this window.'\nread _\n");

  // Neither works: the command to run by hand.
  fs::remove(dir_ / "path/xterm");
  log_.clear();
  app_->runPkgUpdate();
  EXPECT_EQ(
      log().back(),
      R"(dl:error "Couldn't get administrator access automatically.\nRun this in a terminal:\n    sudo apt install --only-upgrade harvelin")");
}

}  // namespace
}  // namespace hv::hvupdate
