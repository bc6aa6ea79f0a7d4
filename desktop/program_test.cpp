// hvdesk as a user starts it, without a display.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "internal/sys/file.h"
#include "internal/sys/test_env.h"
#include "tests/sessiond/harness.h"

namespace hv::desktop {
namespace {

namespace fs = std::filesystem;
using sessiond::testing::RunProgram;
using sys::testing::TempDir;

// An installation folder with hvdesk and a stand-in hvlogin that records its arguments.
struct Install {
  Install() {
    fs::create_directories(dir / "bin");
    fs::copy_file(HV_BIN_DIR "/hvdesk", dir / "bin/hvdesk");
    std::ofstream(dir / "bin/hvlogin") << "#!/bin/sh\necho \"$@\" > " << dir / "hvlogin.args\n";
    fs::permissions(dir / "bin/hvlogin", fs::perms::owner_all);
    fs::create_directories(dir / "cfg/harvelin");
  }
  void writeKey(const std::string& text) {
    std::string path = dir / "cfg/harvelin/auth-key.txt";
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  }
  std::vector<std::string> env() const {
    return {"PATH=/usr/bin:/bin", "HOME=" + dir.path(), "XDG_CONFIG_HOME=" + dir / "cfg",
            "XDG_RUNTIME_DIR=" + dir / "run"};  // no DISPLAY
  }
  TempDir dir;
};

TEST(Hvdesk, VersionWithoutKeyOrDisplay) {
  Install in;
  auto r = RunProgram(in.dir / "bin/hvdesk", {"-x", "--hvversion"}, in.env());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "hvdesk 1.0.3 (10311)\n");
  EXPECT_FALSE(fs::exists(in.dir / "bin/desktop.log"));
}

TEST(Hvdesk, BlankKeyHandsOffToTheSignInWindow) {
  Install in;
  in.writeKey(" \n");
  auto r = RunProgram(in.dir / "bin/hvdesk", {}, in.env());
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(sessiond::testing::Eventually([&] { return fs::exists(in.dir / "hvlogin.args"); }));
  EXPECT_TRUE(sessiond::testing::Eventually([&] {
    return *sys::ReadFile(in.dir / "hvlogin.args") == "-caller " + in.dir / "bin/hvdesk\n";
  }));
  auto log = *sys::ReadFile(in.dir / "bin/desktop.log");
  EXPECT_NE(log.find("=== Harvelin desktop start (pid "), std::string::npos);
  EXPECT_NE(log.find("not signed in — handing off to hvlogin"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat((in.dir / "bin/desktop.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Hvdesk, NoDisplayIsOneLineOnStandardError) {
  Install in;
  in.writeKey("key-1\n");
  auto r = RunProgram(in.dir / "bin/hvdesk", {}, in.env());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  EXPECT_FALSE(fs::exists(in.dir / "hvlogin.args"));
}

}  // namespace
}  // namespace hv::desktop
