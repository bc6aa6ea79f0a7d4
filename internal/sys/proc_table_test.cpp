#include "internal/sys/proc_table.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

extern char** environ;

namespace hv::sys {
namespace {

namespace fs = std::filesystem;

const ProcEntry* find(const ProcSnapshot& snap, int pid) {
  for (const auto& e : snap) {
    if (e.pid == pid) return &e;
  }
  return nullptr;
}

TEST(ProcTable, SeesARealChild) {
  pid_t pid = 0;
  const char* argv[] = {"/bin/sleep", "30", nullptr};
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  ProcTable table(std::chrono::seconds(0), "/proc", 0);
  auto snap = table.Snapshot();
  ASSERT_TRUE(snap);
  EXPECT_TRUE(std::is_sorted(snap->begin(), snap->end(),
                             [](const auto& a, const auto& b) { return a.pid < b.pid; }));
  const auto* e = find(*snap, pid);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->ppid, getpid());
  EXPECT_EQ(e->name, "sleep");
  EXPECT_EQ(fs::path(table.ImagePath(pid)).filename(), "sleep");
  EXPECT_EQ(table.CommandLine(pid), (std::vector<std::string>{"/bin/sleep", "30"}));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(table.ImagePath(pid), "");
  EXPECT_TRUE(table.CommandLine(pid).empty());
}

class FakeProc : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("proc_table_test." + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void add(const std::string& pid, const std::string& stat, const std::string& exe = "") {
    fs::create_directories(root_ / pid);
    std::ofstream(root_ / pid / "stat") << stat;
    if (!exe.empty()) fs::create_symlink(exe, root_ / pid / "exe");
  }

  fs::path root_;
};

TEST_F(FakeProc, ParsesNamesParentsAndOrder) {
  add("10", "10 (worker) S 2 10 10 0");
  add("2", "2 (odd) name)) R 1 2 2 0");
  add("1", "1 (init) S 0 1 1 0");
  add("3", "3 (abcdefghijklmno) S 1 3 3 0", "/opt/tools/claude-code-launcher (deleted)");
  add("4", "4 (kworker/0:1-ev) S 2 0 0 0");  // truncated, but no executable
  add("5", "garbage");
  add("self", "7 (self) S 1 7 7 0");
  ProcTable table(std::chrono::seconds(0), root_.string());
  auto snap = table.Snapshot();
  ASSERT_TRUE(snap);
  struct Want {
    int pid, ppid;
    std::string name;
  } want[] = {{1, 0, "init"},
              {2, 1, "odd) name)"},
              {3, 1, "claude-code-launcher"},
              {4, 2, "kworker/0:1-ev"},
              {10, 2, "worker"}};
  ASSERT_EQ(snap->size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ((*snap)[i].pid, want[i].pid);
    EXPECT_EQ((*snap)[i].ppid, want[i].ppid);
    EXPECT_EQ((*snap)[i].name, want[i].name);
  }
  EXPECT_EQ(table.ImagePath(3), "/opt/tools/claude-code-launcher");
}

TEST_F(FakeProc, SnapshotIsSharedWhileFresh) {
  add("1", "1 (init) S 0 1 1 0");
  ProcTable cached(std::chrono::hours(1), root_.string());
  ProcTable fresh(std::chrono::seconds(0), root_.string(), 0);
  auto a = cached.Snapshot();
  auto b = fresh.Snapshot();
  add("2", "2 (sh) S 1 2 2 0");
  EXPECT_EQ(cached.Snapshot(), a);
  EXPECT_EQ(cached.Snapshot()->size(), 1u);
  auto c = fresh.Snapshot();
  EXPECT_NE(c, b);
  EXPECT_EQ(c->size(), 2u);
  EXPECT_EQ(cached.Fresh(), a);
  EXPECT_EQ(fresh.Fresh(), nullptr);                                             // too old at once
  EXPECT_EQ(ProcTable(std::chrono::hours(1), root_.string()).Fresh(), nullptr);  // none yet
}

TEST_F(FakeProc, SlowScansAreReusedLonger) {
  add("1", "1 (init) S 0 1 1 0");
  // Any scan takes some time; a huge factor keeps its snapshot however small maxAge is.
  ProcTable table(std::chrono::seconds(0), root_.string(), 1'000'000);
  auto a = table.Snapshot();
  add("2", "2 (sh) S 1 2 2 0");
  EXPECT_EQ(table.Snapshot(), a);
}

TEST_F(FakeProc, CommandLineSplitsAtNul) {
  add("9", "9 (node) S 1 9 9 0");
  std::ofstream(root_ / "9" / "cmdline") << std::string("node\0--inspect\0\0app.js\0", 23);
  ProcTable table(std::chrono::seconds(0), root_.string());
  EXPECT_EQ(table.CommandLine(9), (std::vector<std::string>{"node", "--inspect", "", "app.js"}));
}

TEST(ProcTable, MissingRootGivesNoSnapshot) {
  ProcTable table(std::chrono::seconds(0), "/nonexistent/proc");
  EXPECT_EQ(table.Snapshot(), nullptr);
}

}  // namespace
}  // namespace hv::sys
