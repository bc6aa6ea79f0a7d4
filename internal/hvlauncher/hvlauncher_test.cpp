#include "internal/hvlauncher/hvlauncher.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "internal/sys/file.h"
#include "internal/sys/test_env.h"
#include "internal/sys/test_stub.h"

namespace hv::hvlauncher {
namespace {

using sys::testing::ScopedEnv;
using sys::testing::TempDir;
using sys::testing::WriteRecordingStub;
using sys::testing::WriteStubProgram;

class Launcher : public ::testing::Test {
 protected:
  std::string record() const { return dir_ / "record"; }
  std::string recorded() const {
    auto text = sys::ReadFile(record());
    return text ? *text : "";
  }
  // Waits for a detached stub to finish its record.
  std::string recordedEventually() const {
    for (int i = 0; i < 250 && !recorded().ends_with("--\n"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return recorded();
  }
  int resultFiles() const {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(runtime_ / "harvelin")) {
      if (e.path().filename().string().starts_with("hvlogin-")) ++n;
    }
    return n;
  }

  TempDir dir_;
  TempDir runtime_;
  ScopedEnv rt_{"XDG_RUNTIME_DIR", runtime_.path()};
  std::string self_ = dir_ / "hvhostd";
};

TEST_F(Launcher, RunReturnsTheKeyAndLeavesNoResultFile) {
  struct Case {
    std::string then;
    std::string key, email, error;
  } cases[] = {
      {R"(printf '{"token":"k1","email":"a@b"}' > "$2")", "k1", "a@b", ""},
      {R"(printf '{"token":"k2"}' > "$2")", "k2", "", ""},
      {R"(printf '{"email":"a@b","token":""}' > "$2")", "", "", "no token returned"},
      {R"(printf 'not json' > "$2")", "", "", "no token returned"},
      {R"(printf '{"token":"k3"}' > "$2"; exit 1)", "", "", "sign-in cancelled"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(record());
    WriteRecordingStub(dir_ / "hvlogin", record(), c.then);
    auto r = hvlauncher::Run(self_);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.then << ": " << r.error().text;
      EXPECT_EQ(r->key, c.key);
      EXPECT_EQ(r->email, c.email);
    } else {
      ASSERT_FALSE(r) << c.then;
      EXPECT_EQ(r.error().text, c.error);
    }
    EXPECT_EQ(resultFiles(), 0) << c.then;
  }
  // The result file was passed after -out, private to us.
  EXPECT_TRUE(recorded().starts_with("-out\n" + runtime_.path() + "/harvelin/hvlogin-"));
}

TEST_F(Launcher, RunWithoutTheSignInWindowIsCancelled) {
  auto r = hvlauncher::Run(self_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "sign-in cancelled");
  EXPECT_EQ(resultFiles(), 0);
}

TEST_F(Launcher, ResultFileIsPrivate) {
  WriteStubProgram(dir_ / "hvlogin", "stat -c %a \"$2\" > '" + record() + "'; exit 1");
  (void)hvlauncher::Run(self_);
  EXPECT_EQ(recorded(), "600\n");
}

TEST_F(Launcher, LoginHandoffStartsTheSignInWindowWithTheCaller) {
  WriteRecordingStub(dir_ / "hvlogin", record());
  ASSERT_TRUE(StartLoginHandoff(self_));
  EXPECT_EQ(recordedEventually(), "-caller\n" + self_ + "\n--\n");
}

TEST_F(Launcher, LogoutNeedsACleanExit) {
  EXPECT_EQ(RunLogout(self_).error().text, "sign-out cancelled");  // no hvlogin
  WriteRecordingStub(dir_ / "hvlogin", record(), "exit 2");
  EXPECT_EQ(RunLogout(self_).error().text, "sign-out cancelled");
  WriteRecordingStub(dir_ / "hvlogin", record());
  EXPECT_TRUE(RunLogout(self_));
  EXPECT_EQ(recorded(), "-logout\n--\n-logout\n--\n");
}

TEST_F(Launcher, AboutPassesPlatformAndBase) {
  WriteRecordingStub(dir_ / "hvupdate", record(), "exit 3");
  auto r = ShowAbout("host", "http://127.0.0.1:9", self_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "exit status 3");
  EXPECT_EQ(recorded(), "-mode\nabout\n-platform\nhost\n-base\nhttp://127.0.0.1:9\n--\n");
}

TEST_F(Launcher, StartHostNeedsTheHostAgentBeside) {
  std::string self = dir_ / "hvdesk";
  auto r = StartHost("http://127.0.0.1:9", self);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "hvhostd not found at " + dir_.path() + "/hvhostd");
  WriteRecordingStub(dir_ / "hvhostd", record());
  ASSERT_TRUE(StartHost("http://127.0.0.1:9", self));
  EXPECT_EQ(recordedEventually(), "-controld\nhttp://127.0.0.1:9\n--\n");
}

TEST_F(Launcher, UnknownOwnPathIsAnError) {
  EXPECT_FALSE(StartLoginHandoff(""));
  EXPECT_FALSE(hvlauncher::Run(""));
}

}  // namespace
}  // namespace hv::hvlauncher
