#include "internal/sys/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "internal/sys/test_env.h"

namespace hv::sys {
namespace {

using testing::ModeOf;
using testing::ScopedEnv;
using testing::TempDir;

std::string passwdHome() {
  passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_dir : "";
}

TEST(Paths, ConfigAndHomeFolders) {
  const std::string pwHome = passwdHome();
  ASSERT_FALSE(pwHome.empty());
  struct Case {
    std::optional<std::string> xdg, home;
    std::string config, homeDir;
  } cases[] = {
      {"/cfg", "/h", "/cfg", "/h"},
      {"relative/cfg", "/h", "/h/.config", "/h"},
      {"", "/h", "/h/.config", "/h"},
      {std::nullopt, "/h", "/h/.config", "/h"},
      {std::nullopt, std::nullopt, pwHome + "/.config", pwHome},
      {std::nullopt, "", pwHome + "/.config", pwHome},
  };
  for (const Case& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(ConfigDir(), c.config) << c.xdg.value_or("(unset)") << " " << c.home.value_or("");
    EXPECT_EQ(HomeDir(), c.homeDir);
    EXPECT_EQ(StateDir(), c.config + "/harvelin");
  }
}

TEST(Paths, PrivateTempDirIsCreatedPrivate) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  auto dir = PrivateTempDir();
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, runtime / "harvelin");
  EXPECT_EQ(ModeOf(*dir), 0700u);
  // A second call accepts the existing folder, also one that is ours and merely readable.
  ASSERT_EQ(chmod(dir->c_str(), 0755), 0);
  EXPECT_EQ(PrivateTempDir().value(), *dir);
}

TEST(Paths, PrivateTempDirFallsBackToPerUserTmp) {
  const std::string expected = "/tmp/harvelin-" + std::to_string(geteuid());
  for (std::optional<std::string> runtime : {std::optional<std::string>(), {""}, {"rel/dir"}}) {
    ScopedEnv env("XDG_RUNTIME_DIR", runtime);
    auto dir = PrivateTempDir();
    ASSERT_TRUE(dir) << dir.error().message();
    EXPECT_EQ(*dir, expected);
  }
}

// Each case plants something at the private folder's place that must be refused.
TEST(Paths, PrivateTempDirRefusesForeignFolders) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to chown";
  TempDir other;
  struct Case {
    const char* what;
    void (*plant)(const std::string& at, const std::string& elsewhere);
    std::errc want = std::errc::permission_denied;
  } cases[] = {
      {"owned by another user",
       [](const std::string& at, const std::string&) {
         ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
         ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
       }},
      {"writable by others",
       [](const std::string& at, const std::string&) {
         ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
         ASSERT_EQ(chmod(at.c_str(), 0777), 0);
       }},
      {"writable by the group",
       [](const std::string& at, const std::string&) {
         ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
         ASSERT_EQ(chmod(at.c_str(), 0770), 0);
       }},
      {"a link to our own folder",
       [](const std::string& at, const std::string& elsewhere) {
         ASSERT_EQ(symlink(elsewhere.c_str(), at.c_str()), 0);
       }},
      {"a regular file",
       [](const std::string& at, const std::string&) {
         int fd = creat(at.c_str(), 0600);
         ASSERT_GE(fd, 0);
         close(fd);
       },
       std::errc::not_a_directory},
  };
  for (const Case& c : cases) {
    TempDir runtime;
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
    c.plant(runtime / "harvelin", other.path());
    auto dir = PrivateTempDir();
    ASSERT_FALSE(dir) << c.what;
    EXPECT_EQ(dir.error(), c.want) << c.what << ": " << dir.error().message();
  }
}

TEST(Paths, EnsurePrivateDirCreatesParentsAndFixesTheMode) {
  TempDir root;
  const std::string dir = root / "a/b/c";
  ASSERT_FALSE(EnsurePrivateDir(dir));
  EXPECT_EQ(ModeOf(root / "a"), 0700u);
  EXPECT_EQ(ModeOf(dir), 0700u);

  for (mode_t before : {0755, 0777, 0500, 0711}) {
    ASSERT_EQ(chmod(dir.c_str(), before), 0);
    EXPECT_FALSE(EnsurePrivateDir(dir)) << std::oct << before;
    EXPECT_EQ(ModeOf(dir), 0700u) << std::oct << before;
  }
}

TEST(Paths, EnsurePrivateDirRefusesLinksAndForeignFolders) {
  TempDir root;
  const std::string target = root / "target";
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  const std::string link = root / "link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(EnsurePrivateDir(link), std::errc::permission_denied);
  EXPECT_EQ(ModeOf(target), 0755u) << "the link's target must not be changed";

  const std::string file = root / "file";
  int fd = creat(file.c_str(), 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(EnsurePrivateDir(file), std::errc::not_a_directory);

  if (geteuid() != 0) return;
  const std::string foreign = root / "foreign";
  ASSERT_EQ(mkdir(foreign.c_str(), 0755), 0);
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  EXPECT_EQ(EnsurePrivateDir(foreign), std::errc::permission_denied);
  EXPECT_EQ(ModeOf(foreign), 0755u);
}

TEST(Paths, SelfExeAndDir) {
  const std::string exe = SelfExe();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.front(), '/');
  EXPECT_TRUE(exe.ends_with("/sys_test")) << exe;
  EXPECT_EQ(SelfDir() + "/sys_test", exe);
}

// Runs a copy of this test program that deletes its own file before asking for its path.
TEST(Paths, SelfExeOfADeletedImage) {
  if (std::getenv("HV_SELF_EXE_CHILD")) {
    const std::string exe = SelfExe();
    ASSERT_EQ(unlink(exe.c_str()), 0);
    EXPECT_EQ(SelfExe(), exe);
    return;
  }
  TempDir dir;
  const std::string copy = dir / "sys_test_copy";
  std::filesystem::copy_file(SelfExe(), copy);
  const std::string cmd = "HV_SELF_EXE_CHILD=1 " + copy +
                          " --gtest_filter=Paths.SelfExeOfADeletedImage >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST(Paths, ExeName) {
  struct Case {
    const char* base;
    const char* want;
  } cases[] = {
      {"hvnotify.exe", "hvnotify"},
      {"hvsession", "hvsession"},
      {"hvsession.exe", "hvsession"},
      {"a.exe.exe", "a.exe"},
      {"exe", "exe"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExeName(c.base), c.want) << c.base;
}

}  // namespace
}  // namespace hv::sys
