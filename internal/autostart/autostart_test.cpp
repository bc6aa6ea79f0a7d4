#include "internal/autostart/autostart.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/sys/file.h"
#include "internal/sys/test_env.h"

namespace hv::autostart {
namespace {

using sys::testing::ScopedEnv;
using sys::testing::TempDir;

std::string readAll(const std::string& path) {
  auto r = sys::ReadFile(path);
  return r ? *r : "";
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A configuration folder of its own: the entry, the state folder and its files live below it.
class AutostartTest : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedEnv config_{"XDG_CONFIG_HOME", dir_ / "config"};
  std::string exe_ = dir_ / "bin/hvhostd";
  std::string pref() const { return dir_ / "config/harvelin/autostart-pref.txt"; }
  std::string marker() const { return dir_ / "config/harvelin/autostart-init.txt"; }
  void writePref(std::string_view text) {
    std::filesystem::create_directories(dir_ / "config/harvelin");
    ASSERT_FALSE(sys::WriteFileAtomic(pref(), text, 0600));
  }
};

TEST_F(AutostartTest, OnWritesAnEntryOffRemovesIt) {
  EXPECT_EQ(EntryPath(), dir_ / "config/autostart/harvelin.desktop");
  ASSERT_TRUE(SetEnabled(true, exe_));
  EXPECT_EQ(readAll(EntryPath()),
            "[Desktop Entry]\nType=Application\nName=Harvelin\nExec=\"" + exe_ + "\"\n");
  struct stat st {};
  ASSERT_EQ(::stat(EntryPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(Enabled().value(), true);
  ASSERT_TRUE(SetEnabled(false, exe_));
  EXPECT_EQ(Enabled().value(), false);
  // Off while already off is no error.
  EXPECT_TRUE(SetEnabled(false, exe_));
}

TEST_F(AutostartTest, AnEntryPointingElsewhereCountsAsOnAndIsLeft) {
  std::filesystem::create_directories(dir_ / "config/autostart");
  const std::string other = "[Desktop Entry]\nType=Application\nName=X\nExec=/opt/other/hvhostd\n";
  ASSERT_FALSE(sys::WriteFileAtomic(EntryPath(), other, 0644));
  writePref("on\n");
  EXPECT_EQ(Enabled().value(), true);
  reconcileAutostartPref(exe_);
  applyDefaultAutostartOnce(exe_);
  EXPECT_EQ(readAll(EntryPath()), other);
}

TEST_F(AutostartTest, ExecQuotingAndRefusedPaths) {
  struct Case {
    std::string exe, exec;
  };
  const Case cases[] = {
      {"/opt/my dir/hvhostd", "Exec=\"/opt/my dir/hvhostd\""},
      {"/opt/a\"b`c$d/hvhostd", "Exec=\"/opt/a\\\\\"b\\\\`c\\\\$d/hvhostd\""},
      {"/opt/back\\slash", "Exec=\"/opt/back\\\\\\\\slash\""},
  };
  for (const Case& c : cases) {
    auto text = EntryText(c.exe);
    ASSERT_TRUE(text) << c.exe;
    EXPECT_NE(text->find("\n" + c.exec + "\n"), std::string::npos) << *text;
  }
  EXPECT_FALSE(EntryText("/opt/100%/hvhostd"));
  EXPECT_FALSE(EntryText("/opt/new\nline"));
  EXPECT_FALSE(EntryText(""));
  EXPECT_FALSE(SetEnabled(true, "/opt/100%/hvhostd"));
  EXPECT_FALSE(exists(EntryPath()));
}

TEST_F(AutostartTest, SetterSavesTheChoiceOnlyAfterSuccess) {
  ASSERT_TRUE(setAutostartEnabled(false, exe_));
  EXPECT_EQ(readAll(pref()), "off\n");
  ASSERT_TRUE(setAutostartEnabled(true, exe_));
  EXPECT_EQ(readAll(pref()), "on\n");
  EXPECT_FALSE(setAutostartEnabled(true, "/opt/100%/x"));
  EXPECT_EQ(readAll(pref()), "on\n");
  struct stat st {};
  ASSERT_EQ(::stat(pref().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AutostartTest, ReconcileFollowsTheSavedChoice) {
  struct Case {
    const char* pref;
    bool before, after;
  };
  const Case cases[] = {
      {"on\n", false, true}, {" on ", false, true}, {"off\n", true, false},
      {"ON", true, false},   {"yes", true, false},
  };
  for (const Case& c : cases) {
    writePref(c.pref);
    ASSERT_TRUE(SetEnabled(c.before, exe_));
    reconcileAutostartPref(exe_);
    EXPECT_EQ(Enabled().value(), c.after) << c.pref;
  }
  // No saved choice: nothing changes.
  std::filesystem::remove(pref());
  ASSERT_TRUE(SetEnabled(false, exe_));
  reconcileAutostartPref(exe_);
  EXPECT_EQ(Enabled().value(), false);
}

TEST_F(AutostartTest, TheDefaultAppliesOnceAndASavedOffWins) {
  applyDefaultAutostartOnce(exe_);
  reconcileAutostartPref(exe_);
  EXPECT_EQ(Enabled().value(), true);
  EXPECT_EQ(readAll(marker()), "1");
  struct stat st {};
  ASSERT_EQ(::stat(marker().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Removed by hand, it stays removed across later joins.
  ASSERT_TRUE(SetEnabled(false, exe_));
  applyDefaultAutostartOnce(exe_);
  reconcileAutostartPref(exe_);
  EXPECT_EQ(Enabled().value(), false);

  // A fresh installation whose user chose off: the first join ends off.
  std::filesystem::remove(marker());
  writePref("off\n");
  applyDefaultAutostartOnce(exe_);
  reconcileAutostartPref(exe_);
  EXPECT_EQ(Enabled().value(), false);
  EXPECT_TRUE(exists(marker()));
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TEST_F(AutostartTest, DesktopToolsAcceptTheEntry) {
  const std::string validate = "/usr/bin/desktop-file-validate";
  const std::string generator = "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";
  if (!exists(validate) || !exists(generator)) GTEST_SKIP() << "desktop tools not installed";
  struct Case {
    std::string exe, execStart;
  };
  const Case cases[] = {
      {dir_ / "my bin/hvhostd", "ExecStart=:\"" + (dir_ / "my bin/hvhostd") + "\""},
      {dir_ / "a$b/hvhostd", "ExecStart=:\"" + (dir_ / "a\\$b/hvhostd") + "\""},
  };
  for (const Case& c : cases) {
    std::filesystem::create_directories(std::filesystem::path(c.exe).parent_path());
    std::filesystem::copy_file("/bin/true", c.exe,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(SetEnabled(true, c.exe));
    EXPECT_EQ(run(validate + " " + shellQuote(EntryPath())), 0);
    const std::string out = dir_ / "units";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    ASSERT_EQ(run("XDG_CONFIG_DIRS=/nonexistent " + generator + " " + out + " " + out + " " + out),
              0);
    const std::string unit = readAll(out + "/app-harvelin@autostart.service");
    EXPECT_NE(unit.find("\n" + c.execStart + "\n"), std::string::npos) << unit;
  }
}

}  // namespace
}  // namespace hv::autostart
