#include "internal/hoststate/hoststate.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "internal/sys/test_env.h"

namespace hv::hoststate {
namespace {

using sys::testing::TempDir;

TEST(StatePath, AdoptsAFileLeftBesideTheExecutableOnce) {
  struct Case {
    std::string what;
    const char* inState;    // nullptr: no file
    const char* besideExe;  // nullptr: no file
    mode_t besideMode;
    std::string want;  // the state file's content afterwards ("" when absent)
  } cases[] = {
      {"state file wins", "h-1", "h-old", 0600, "h-1"},
      {"copied in, trimmed", nullptr, "  h-2\n", 0600, "h-2"},
      {"blank not copied", nullptr, " \n", 0600, ""},
      {"writable by others not copied", nullptr, "h-3", 0666, ""},
      {"nothing anywhere", nullptr, nullptr, 0600, ""},
  };
  for (const auto& c : cases) {
    TempDir state, exe;
    if (c.inState) std::ofstream(state / "host-id.txt") << c.inState;
    if (c.besideExe) {
      std::ofstream(exe / "host-id.txt") << c.besideExe;
      chmod((exe / "host-id.txt").c_str(), c.besideMode);
    }
    EXPECT_EQ(statePathIn(state.path(), exe.path(), "host-id.txt"), state / "host-id.txt")
        << c.what;
    EXPECT_EQ(readHostID(state / "host-id.txt"), c.want) << c.what;
    if (!c.want.empty() && !c.inState) {
      struct stat st {};
      ASSERT_EQ(stat((state / "host-id.txt").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600U) << c.what;
      EXPECT_TRUE(std::filesystem::exists(exe / "host-id.txt")) << "old file left in place";
    }
  }
}

TEST(StatePath, StateFolderIsTheExecutableFolder) {
  TempDir dir;
  std::ofstream(dir / "host-name.txt") << "";
  EXPECT_EQ(statePathIn(dir.path(), dir.path(), "host-name.txt"), dir / "host-name.txt");
}

TEST(ReadHostID, RefusesLinks) {
  TempDir dir;
  std::ofstream(dir / "real") << " id \n";
  std::filesystem::create_symlink(dir / "real", dir / "link");
  EXPECT_EQ(readHostID(dir / "real"), "id");
  EXPECT_EQ(readHostID(dir / "link"), "");
  EXPECT_EQ(readHostID(dir / "missing"), "");
}

}  // namespace
}  // namespace hv::hoststate
