#include "internal/localtoken/localtoken.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

namespace hv::localtoken {
namespace {

namespace fs = std::filesystem;

// A fresh configuration folder for each test.
class LocalToken : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            fs::path("lt-" + std::to_string(getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const fs::path& p, const std::string& content, fs::perms mode = fs::perms(0600)) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
    fs::permissions(p, mode);
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static unsigned mode(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  fs::path root_;
};

TEST_F(LocalToken, PathIsUnderTheConfigurationFolder) {
  EXPECT_EQ(Path(), (root_ / "harvelin" / "conn-token.txt").string());
}

TEST_F(LocalToken, BlankFileReadsEmptyAndIsReplacedByANewToken) {
  write(Path(), " \n\t");
  EXPECT_EQ(Read(), "");
  const std::string token = LoadOrCreate();
  EXPECT_TRUE(std::regex_match(token, std::regex("kx-[0-9a-f]{48}"))) << token;
  EXPECT_EQ(slurp(Path()), token + "\n");
  EXPECT_EQ(LoadOrCreate(), token);
}

TEST_F(LocalToken, LegacyTokenIsMigratedAndLeftAlone) {
  const fs::path legacy = root_ / "velmora" / "conn-token.txt";
  write(legacy, "  kx-legacy  \n");
  EXPECT_EQ(Read(), "kx-legacy");
  EXPECT_EQ(slurp(Path()), "kx-legacy\n");
  EXPECT_EQ(slurp(legacy), "  kx-legacy  \n");
}

TEST_F(LocalToken, EmptyTokenFileDoesNotFallBackToLegacy) {
  write(Path(), "\n");
  write(root_ / "velmora" / "conn-token.txt", "kx-legacy\n");
  EXPECT_EQ(Read(), "");
}

TEST_F(LocalToken, SaveTrimsAndTightensModes) {
  write(Path(), "old\n", fs::perms(0644));
  fs::permissions(root_ / "harvelin", fs::perms(0755));
  Save("  kx-new \n");
  EXPECT_EQ(slurp(Path()), "kx-new\n");
  EXPECT_EQ(mode(Path()), 0600u);
  EXPECT_EQ(mode(root_ / "harvelin"), 0700u);
  Save("   ");
  EXPECT_EQ(slurp(Path()), "kx-new\n");
}

TEST_F(LocalToken, PlantedFilesAreNotTrusted) {
  // A file owned by someone else, and a link to a file we own: both read as no token.
  write(Path(), "kx-planted\n");
  ASSERT_EQ(::chown(Path().c_str(), 65534, 65534), 0);
  EXPECT_EQ(Read(), "");

  fs::remove(Path());
  write(root_ / "elsewhere.txt", "kx-linked\n");
  fs::create_symlink(root_ / "elsewhere.txt", Path());
  EXPECT_EQ(Read(), "");
  // Saving replaces the link instead of writing through it.
  Save("kx-mine");
  EXPECT_FALSE(fs::is_symlink(Path()));
  EXPECT_EQ(slurp(root_ / "elsewhere.txt"), "kx-linked\n");
  EXPECT_EQ(Read(), "kx-mine");
}

}  // namespace
}  // namespace hv::localtoken
