#include "internal/sessmeta/sessmeta.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace hv::sessmeta {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAreArray;

class SessmetaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sessmeta-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(home_); }

  std::string storeFile() const { return home_ + "/.harvelin/session_config.json"; }
  std::string readStore() const {
    std::ifstream in(storeFile(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void writeStore(const std::string& text) const {
    fs::create_directories(home_ + "/.harvelin");
    std::ofstream(storeFile(), std::ios::binary) << text;
  }
  ino_t storeInode() const {
    struct stat st {};
    return ::stat(storeFile().c_str(), &st) == 0 ? st.st_ino : 0;
  }

  std::string home_;
};

TEST_F(SessmetaTest, FileLayoutModesAndRoundTrip) {
  Config full{"pwsh",   "/w",   {"A=1", "B=2"}, "http://p:1", "a\nb",
              "claude", "4242", "cmd.exe",      "Title <x>"};
  SetConfig("s2", full);
  SetConfig("s1", Config{});
  EXPECT_EQ(StorePath(), storeFile());
  EXPECT_EQ(readStore(),
            "{\n"
            "  \"s1\": {},\n"
            "  \"s2\": {\n"
            "    \"shell\": \"pwsh\",\n"
            "    \"cwd\": \"/w\",\n"
            "    \"env\": [\n"
            "      \"A=1\",\n"
            "      \"B=2\"\n"
            "    ],\n"
            "    \"proxy\": \"http://p:1\",\n"
            "    \"bootstrap\": \"a\\nb\",\n"
            "    \"launch\": \"claude\",\n"
            "    \"attachTarget\": \"4242\",\n"
            "    \"attachImage\": \"cmd.exe\",\n"
            "    \"attachTitle\": \"Title \\u003cx\\u003e\"\n"
            "  }\n"
            "}");
  struct stat st {};
  ASSERT_EQ(::stat((home_ + "/.harvelin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(storeFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(GetConfig("s2"), full);
  EXPECT_EQ(GetConfig("s1"), Config{});
  EXPECT_EQ(GetConfig("nope"), std::nullopt);
  EXPECT_EQ(Get("s2"), "/w");
  EXPECT_EQ(Get("s1"), "");
  EXPECT_THAT(IDs(), UnorderedElementsAreArray({"s1", "s2"}));

  full.cwd = "/other";
  SetConfig("s2", full);
  EXPECT_EQ(Get("s2"), "/other");
  Delete("s2");
  EXPECT_EQ(GetConfig("s2"), std::nullopt);
  EXPECT_EQ(readStore(), "{\n  \"s1\": {}\n}");
}

TEST_F(SessmetaTest, EmptyIdsAndUnknownIdsWriteNothing) {
  SetConfig("", Config{.cwd = "/x"});
  EXPECT_FALSE(fs::exists(storeFile()));
  EXPECT_TRUE(IDs().empty());
  Delete("ghost");
  EXPECT_FALSE(fs::exists(storeFile()));

  SetConfig("a", Config{.cwd = "/x"});
  ino_t before = storeInode();
  Delete("ghost");
  Delete("");
  EXPECT_EQ(storeInode(), before);
  EXPECT_EQ(Get("a"), "/x");
}

TEST_F(SessmetaTest, DamagedFileReadsEmptyAndIsKeptAside) {
  const std::string damaged[] = {"{not json", R"(["a"])", R"({"a":{"cwd":"/x"})"};
  for (const auto& text : damaged) {
    writeStore(text);
    EXPECT_TRUE(IDs().empty()) << text;
    EXPECT_EQ(GetConfig("a"), std::nullopt) << text;
    SetConfig("b", Config{.launch = "ls"});
    EXPECT_EQ(readStore(), "{\n  \"b\": {\n    \"launch\": \"ls\"\n  }\n}") << text;
    std::ifstream bad(storeFile() + ".bad", std::ios::binary);
    std::stringstream kept;
    kept << bad.rdbuf();
    EXPECT_EQ(kept.str(), text);
  }
}

TEST_F(SessmetaTest, MissingFileIsNotKeptAside) {
  SetConfig("a", Config{});
  EXPECT_FALSE(fs::exists(storeFile() + ".bad"));
}

TEST_F(SessmetaTest, DecodesLeniently) {
  writeStore(R"({
    "typed": {"cwd": 5, "shell": "bash", "env": ["A=1", 7, null], "launch": null},
    "folded": {"CWD": "/a", "Launch": "x", "cwd": "/b"},
    "scalar": 5,
    "nul": null,
    "envstr": {"env": "A=1", "proxy": "p"}
  })");
  EXPECT_EQ(GetConfig("typed"), (Config{.shell = "bash", .env = {"A=1", "", ""}}));
  EXPECT_EQ(GetConfig("folded"), (Config{.cwd = "/b", .launch = "x"}));
  EXPECT_EQ(GetConfig("scalar"), Config{});
  EXPECT_EQ(GetConfig("nul"), Config{});
  EXPECT_EQ(GetConfig("envstr"), (Config{.proxy = "p"}));

  EXPECT_EQ(DecodeConfig(R"({"cwd":"~/p","bootstrap":"export A=1","launch":"echo A=$A"})"),
            (Config{.cwd = "~/p", .bootstrap = "export A=1", .launch = "echo A=$A"}));
  EXPECT_EQ(DecodeConfig("{\"cwd\":\"/x\""), Config{});
  EXPECT_EQ(DecodeConfig("[]"), Config{});
  EXPECT_EQ(EncodeConfig(Config{.cwd = "/x", .env = {"A=1"}}), R"({"cwd":"/x","env":["A=1"]})");
}

// Each change is a locked load-modify-save, so two programs writing at once lose nothing.
TEST_F(SessmetaTest, TwoProcessesLoseNoEntry) {
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = ::fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      char c;
      ::close(go[1]);
      if (::read(go[0], &c, 1) != 0) ::_exit(3);
      for (int i = 0; i < 50; ++i) {
        SetConfig("p" + std::to_string(p) + "-" + std::to_string(i),
                  Config{.cwd = "/d" + std::to_string(i)});
      }
      ::_exit(0);
    }
  }
  ::close(go[0]);
  ::close(go[1]);  // both children start now
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> want;
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < 50; ++i) want.push_back("p" + std::to_string(p) + "-" + std::to_string(i));
  }
  EXPECT_THAT(IDs(), UnorderedElementsAreArray(want));
  EXPECT_EQ(Get("p1-49"), "/d49");
}

}  // namespace
}  // namespace hv::sessmeta
