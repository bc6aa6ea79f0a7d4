#include "internal/session/command_linux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace hv::session {
namespace {

namespace fs = std::filesystem;

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("command_test." + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "pw");
    fs::create_directories(dir_ / "bin" / "adir");
    exe("bin/tool");
    exe("bin/Mixed.EXE");
    exe("pw/pwsh");
    exe("with space/prog");
    std::ofstream(dir_ / "bin" / "plain") << "x";
    path_ = (dir_ / "bin").string() + "::/nonexistent";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void exe(const std::string& rel) {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel) << "#!/bin/sh\n";
    fs::permissions(dir_ / rel, fs::perms::owner_all);
  }
  std::string at(const std::string& rel) { return (dir_ / rel).string(); }

  fs::path dir_;
  std::string path_;
};

TEST_F(CommandTest, ResolveTable) {
  const std::string shell = "/bin/sh";
  const std::string pwPath = path_ + ":" + at("pw");
  struct Case {
    std::string cmdLine;
    std::string searchPath;
    std::string path;  // empty: an error is expected
    std::vector<std::string> argv;
  } cases[] = {
      {"", path_, shell, {shell}},
      {"   ", path_, shell, {shell}},
      {"tool -a \"b c\" d\\\"e", path_, at("bin/tool"), {"tool", "-a", "b c", "d\"e"}},
      {"tool.exe x", path_, at("bin/tool"), {"tool.exe", "x"}},
      {"Mixed.EXE", path_, at("bin/Mixed.EXE"), {"Mixed.EXE"}},
      {"\"" + at("with space/prog") + "\" 1",
       path_,
       at("with space/prog"),
       {at("with space/prog"), "1"}},
      {at("bin/tool") + ".exe", path_, at("bin/tool"), {at("bin/tool") + ".exe"}},
      {"powershell.exe -NoExit -File \"s.ps1\"", path_, shell, {shell}},
      {"powershell.exe -NoExit -File \"s.ps1\"",
       pwPath,
       at("pw/pwsh"),
       {"pwsh", "-NoExit", "-File", "s.ps1"}},
      {"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\PowerShell.exe", path_, shell, {shell}},
      {"pwsh", pwPath, at("pw/pwsh"), {"pwsh"}},
      {"cmd.exe /K \"x.bat\"", pwPath, shell, {shell}},
      {"missing", path_, "", {}},
      {"plain", path_, "", {}},  // not executable
      {"adir", path_, "", {}},   // a folder
      {std::string("tool\0x", 6), path_, "", {}},
  };
  for (const auto& c : cases) {
    auto got = resolveCommand(c.cmdLine, c.searchPath, shell);
    if (c.path.empty()) {
      EXPECT_FALSE(got.has_value()) << c.cmdLine;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.cmdLine;
    EXPECT_EQ(got->path, c.path) << c.cmdLine;
    EXPECT_EQ(got->argv, c.argv) << c.cmdLine;
  }
}

}  // namespace
}  // namespace hv::session
