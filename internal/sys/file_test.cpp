#include "internal/sys/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/sys/test_env.h"

namespace hv::sys {
namespace {

using testing::ModeOf;
using testing::TempDir;

void put(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::ofstream(path) << content;
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t m) : old_(umask(m)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

TEST(WriteFileAtomic, ResultHasExactlyTheModeAndContent) {
  struct Case {
    const char* what;
    bool existing;
    mode_t oldMode, umask, mode;
  } cases[] = {
      {"new file", false, 0, 022, 0600},
      {"new file under a strict umask", false, 0, 077, 0644},
      {"new file under an open umask", false, 0, 0, 0600},
      {"replaces a 0644 file", true, 0644, 022, 0600},
      {"replaces a 0600 file with 0640", true, 0600, 077, 0640},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir / "state.json";
    if (c.existing) put(path, "old content that is longer", c.oldMode);
    ScopedUmask mask(c.umask);
    ASSERT_FALSE(WriteFileAtomic(path, "new\n", c.mode)) << c.what;
    EXPECT_EQ(slurp(path), "new\n") << c.what;
    EXPECT_EQ(ModeOf(path), c.mode) << c.what;
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"state.json"}) << c.what;
  }
}

TEST(WriteFileAtomic, ReplacesALinkInsteadOfFollowingIt) {
  TempDir dir;
  const std::string target = dir / "target";
  put(target, "keep");
  const std::string path = dir / "token";
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  ASSERT_FALSE(WriteFileAtomic(path, "secret", 0600));
  EXPECT_EQ(slurp(target), "keep");
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(slurp(path), "secret");
}

TEST(WriteFileAtomic, FailureKeepsTheOldStateAndLeavesNoTemporaryFile) {
  TempDir dir;
  EXPECT_EQ(WriteFileAtomic(dir / "missing/file", "x", 0600), std::errc::no_such_file_or_directory);
  const std::string sub = dir / "sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  put(sub + "/inner", "x");
  // Renaming over a non-empty folder fails after the temporary file was written.
  EXPECT_TRUE(WriteFileAtomic(sub, "data", 0600));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"sub"});
  EXPECT_EQ(entries(sub), std::vector<std::string>{"inner"});
}

TEST(WriteFileAtomic, RelativePathAndEmptyData) {
  TempDir dir;
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_FALSE(WriteFileAtomic("rel", "", 0600));
  std::filesystem::current_path(old);
  EXPECT_EQ(slurp(dir / "rel"), "");
  EXPECT_EQ(ModeOf(dir / "rel"), 0600u);
}

TEST(LowerASCII, OnlyLettersAToZChange) {
  EXPECT_EQ(LowerASCII("MiXeD-123 @[`{"), "mixed-123 @[`{");
  EXPECT_EQ(LowerASCII("\xC3\x84\xC9\xA9 I"),
            "\xC3\x84\xC9\xA9 i");  // other bytes kept as they are
  EXPECT_EQ(LowerASCII(""), "");
}

TEST(TrimTrailingSlashes, OnlyTheEnd) {
  for (auto [in, want] : {std::pair{"wss://r.example//", "wss://r.example"},
                          {"/a/b", "/a/b"},
                          {"///", ""},
                          {"", ""},
                          {"a/ ", "a/ "}}) {
    EXPECT_EQ(TrimTrailingSlashes(in), want) << in;
  }
}

TEST(FileSHA256, HexOfTheBytesOrEmpty) {
  TempDir dir;
  ASSERT_FALSE(WriteFileAtomic(dir / "abc", "abc", 0600));
  ASSERT_FALSE(WriteFileAtomic(dir / "big", std::string(200000, 'a'), 0600));
  ASSERT_FALSE(WriteFileAtomic(dir / "empty", "", 0600));
  EXPECT_EQ(FileSHA256(dir / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(FileSHA256(dir / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(FileSHA256(dir / "big").size(), 64u);
  EXPECT_EQ(FileSHA256(dir / "missing"), "");
  EXPECT_EQ(FileSHA256(dir.path()), "");  // a folder cannot be read
  EXPECT_EQ(FileSHA256(""), "");
}

TEST(ReadFile, ReadsRegularFilesWithinTheLimit) {
  TempDir dir;
  const std::string path = dir / "f";
  put(path, "0123456789");
  struct Case {
    std::size_t limit;
    bool ok;
  } cases[] = {{10, true}, {100, true}, {9, false}, {0, false}};
  for (const Case& c : cases) {
    for (auto read : {&ReadFile, &ReadOwnedFile}) {
      auto got = read(path, c.limit);
      ASSERT_EQ(bool(got), c.ok) << c.limit;
      if (c.ok) {
        EXPECT_EQ(*got, "0123456789");
      } else {
        EXPECT_EQ(got.error(), std::errc::file_too_large);
      }
    }
  }
  // Files under /proc report size 0 but have content; the limit still holds.
  auto status = ReadFile("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("Pid:"), std::string::npos);
  EXPECT_EQ(ReadFile("/proc/self/status", 16).error(), std::errc::file_too_large);
}

TEST(ReadFile, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::errc want;
  } cases[] = {
      {fifo, std::errc::invalid_argument},  // must not hang waiting for a writer
      {dir.path(), std::errc::is_a_directory},
      {"/dev/null", std::errc::invalid_argument},
      {dir / "missing", std::errc::no_such_file_or_directory},
  };
  for (const Case& c : cases) {
    for (auto read : {&ReadFile, &ReadOwnedFile}) {
      auto got = read(c.path, kDefaultReadLimit);
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error(), c.want) << c.path << ": " << got.error().message();
    }
  }
}

TEST(ReadFile, OwnedFormRefusesLinksAndForeignFiles) {
  TempDir dir;
  const std::string target = dir / "target";
  put(target, "planted");
  const std::string link = dir / "link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(ReadFile(link).value(), "planted");
  EXPECT_EQ(ReadOwnedFile(link).error(), std::errc::too_many_symbolic_link_levels);

  if (geteuid() != 0) GTEST_SKIP() << "needs root to chown";
  ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
  EXPECT_EQ(ReadFile(target).value(), "planted");
  EXPECT_EQ(ReadOwnedFile(target).error(), std::errc::permission_denied);
}

TEST(TrimSpace, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},   {" \t\r\n\v\f", ""}, {"kx-1\n", "kx-1"}, {"\r\n a b \t", "a b"},
      {"x", "x"}, {"\x85y", "\x85y"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace hv::sys
