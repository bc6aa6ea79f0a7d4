#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/launch/launch.h"
#include "internal/launch/launch_test_env.h"

namespace hv::launch {
namespace {

namespace fs = std::filesystem;

class DirsTest : public testing::LaunchEnvTest {
 protected:
  static std::vector<std::string> names(const DirListing& l) {
    std::vector<std::string> out;
    for (const auto& e : l.entries) out.push_back(e.name + (e.dir ? "/" : ""));
    return out;
  }
  void write(const std::string& path, std::string_view data) {
    std::ofstream(path, std::ios::binary) << data;
  }
};

TEST_F(DirsTest, FoldersFirstThenFoldedNames) {
  std::string d = home() + "/list";
  fs::create_directories(d + "/z");
  fs::create_directories(d + "/Y");
  write(d + "/b", "12345");
  write(d + "/A", "");
  write(d + "/ab", "");
  write(d + "/a_", "");
  fs::create_symlink(d + "/z", d + "/link-to-dir");
  fs::create_symlink(d + "/missing", d + "/dangling");

  auto l = ListDir(d);
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->path, d);
  EXPECT_EQ(l->parent, home());
  // Letters fold to lower case (Y after link-to-dir); '_' (0x5f) sorts before 'b'.
  EXPECT_THAT(names(*l),
              ::testing::ElementsAre("link-to-dir/", "Y/", "z/", "A", "a_", "ab", "b", "dangling"));
  const DirEntry& b = l->entries[6];
  EXPECT_EQ(b.size, 5);
  EXPECT_GT(b.mtime, 0);
  EXPECT_EQ(l->entries[0].size, 0);  // a link to a folder: a folder, no size
  EXPECT_GT(l->entries[0].mtime, 0);
  EXPECT_EQ(l->entries[1].mtime, 0);  // folders are not examined
  EXPECT_EQ(l->entries[7].mtime, 0);  // a dangling link cannot be examined
}

TEST_F(DirsTest, SpecialPaths) {
  write(home() + "/f", "x");
  auto tilde = ListDir("~");
  ASSERT_TRUE(tilde) << tilde.error();
  EXPECT_EQ(tilde->path, home());
  EXPECT_THAT(names(*tilde), ::testing::Contains("f"));

  auto root = ListDir("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->path, "/");
  EXPECT_EQ(root->parent, "");

  auto top = ListDir("");
  ASSERT_TRUE(top);
  EXPECT_EQ(EncodeDirListing(*top),
            R"({"path":"","parent":"","entries":[{"name":"/","dir":true}]})");

  std::string cwd = fs::current_path();
  ASSERT_EQ(::chdir(home().c_str()), 0);
  auto rel = ListDir("./x/../.");
  EXPECT_EQ(::chdir(cwd.c_str()), 0);
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->path, home());

  auto missing = ListDir(home() + "/nope/");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open " + home() + "/nope: no such file or directory");
  auto file = ListDir("~/f");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "open " + home() + "/f: not a directory");
}

TEST_F(DirsTest, MkdirCreatesOneFolder) {
  auto made = Mkdir("", "new");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->path, home() + "/new");
  EXPECT_EQ(made->parent, home());
  EXPECT_TRUE(made->entries.empty());
  EXPECT_EQ(EncodeDirListing(*made),
            R"({"path":")" + home() + R"(/new","parent":")" + home() + R"(","entries":[]})");
  struct stat st {};
  ASSERT_EQ(::stat((home() + "/new").c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0755u & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());

  auto nested = Mkdir("~/a/b", "c");
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_TRUE(fs::is_directory(home() + "/a/b/c"));
  EXPECT_TRUE(Mkdir("~/a/b", "c"));  // already there

  write(home() + "/file", "");
  auto clash = Mkdir("~", "file");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error(), "mkdir " + home() + "/file: not a directory");

  using namespace std::string_literals;
  for (std::string bad : {""s, "."s, ".."s, "a/b"s, "/etc"s, "../up"s, "nul\0x"s}) {
    auto r = Mkdir("~", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "bad name");
  }
  EXPECT_FALSE(fs::exists(home() + "/up"));
}

TEST(EncodeDirListing, LeavesOutZeroSizeAndTime) {
  DirListing l{"/d", "/", {{"f\"<", false, 3, 1700000000}, {"e", false, 0, 0}, {"s", true, 0, 5}}};
  EXPECT_EQ(EncodeDirListing(l),
            R"({"path":"/d","parent":"/","entries":[{"name":"f\"\u003c","dir":false,"size":3,)"
            R"("mtime":1700000000},{"name":"e","dir":false},{"name":"s","dir":true,"mtime":5}]})");
}

}  // namespace
}  // namespace hv::launch
