#include "internal/authkey/authkey.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "internal/sys/file.h"
#include "internal/sys/test_env.h"

namespace hv::authkey {
namespace {

using sys::testing::ModeOf;
using sys::testing::ScopedEnv;
using sys::testing::TempDir;

class AuthKey : public ::testing::Test {
 protected:
  TempDir config_;
  ScopedEnv env_{"XDG_CONFIG_HOME", config_.path()};
  std::string path_ = config_ / "harvelin/auth-key.txt";
};

TEST_F(AuthKey, WritesTheTrimmedKeyWithALineEndPrivately) {
  EXPECT_EQ(filePath(), path_);
  EXPECT_EQ(readFile(), "");
  Write("  key-1 \r\n");
  EXPECT_EQ(*sys::ReadFile(path_), "key-1\n");
  EXPECT_EQ(ModeOf(path_), 0600U);
  EXPECT_EQ(ModeOf(config_ / "harvelin"), 0700U);
  EXPECT_EQ(readFile(), "key-1");
}

TEST_F(AuthKey, ReadsTheKeyWithoutSurroundingBlanks) {
  std::filesystem::create_directories(config_ / "harvelin");
  std::ofstream(path_) << "\r\n  key-2\t\r\n\n";
  EXPECT_EQ(readFile(), "key-2");
}

TEST_F(AuthKey, BlankKeyDeletesTheFile) {
  Write("key-3");
  ASSERT_TRUE(std::filesystem::exists(path_));
  Write(" \t\n");
  EXPECT_FALSE(std::filesystem::exists(path_));
  removeFile();  // already gone: no error
  EXPECT_EQ(readFile(), "");
}

TEST_F(AuthKey, LinkInPlaceOfTheKeyFileIsNotFollowed) {
  std::filesystem::create_directories(config_ / "harvelin");
  std::ofstream(config_ / "elsewhere") << "planted\n";
  std::filesystem::create_symlink(config_ / "elsewhere", path_);
  EXPECT_EQ(readFile(), "");
  Write("key-4");
  EXPECT_EQ(*sys::ReadFile(config_ / "elsewhere"), "planted\n");
  EXPECT_EQ(readFile(), "key-4");
}

}  // namespace
}  // namespace hv::authkey
