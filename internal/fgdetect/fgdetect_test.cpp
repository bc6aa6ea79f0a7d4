#include "internal/fgdetect/fgdetect.h"

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/sys/test_env.h"

namespace hv::fgdetect {
namespace {

using ::testing::ElementsAre;

// A process folder laid out like /proc.
class FakeProc {
 public:
  // `argv` empty: no readable command line; `exe` empty: no executable link.
  void add(int pid, int ppid, const std::string& comm, std::vector<std::string> argv = {},
           const std::string& exe = "") {
    std::string dir = root_ / std::to_string(pid);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/stat") << pid << " (" << comm << ") S " << ppid << " 1 1 0 -1\n";
    if (!argv.empty()) {
      std::ofstream out(dir + "/cmdline");
      for (const auto& a : argv) out << a << '\0';
    }
    if (!exe.empty()) std::filesystem::create_symlink(exe, dir + "/exe");
  }
  sys::ProcTable& table() { return table_; }

 private:
  sys::testing::TempDir root_;
  sys::ProcTable table_{std::chrono::milliseconds(0), root_.path()};
};

TEST(KnownTools, AliasesFirstThenExtrasWithoutRepeats) {
  constexpr std::string_view aliases[] = {" Claude ", "codex", "", "copilot", "gemini", "CODEX"};
  EXPECT_THAT(makeKnownTools(aliases),
              ElementsAre("claude", "codex", "copilot", "gemini", "aider", "cursor", "goose"));
  std::vector<std::string> own(knownTools().begin(), knownTools().end());
  EXPECT_THAT(own, ElementsAre("claude", "codex", "copilot", "gemini", "aider", "cursor", "goose"));
}

TEST(Detect, NamesTheForegroundApplication) {
  struct Case {
    std::string what;
    std::function<void(FakeProc&)> build;  // the shell is pid 100
    std::string want;
  } cases[] = {
      {"script path naming a tool",
       [](FakeProc& p) {
         p.add(101, 100, "node", {"node", "/usr/lib/node_modules/claude-code/cli.js"},
               "/usr/bin/node");
       },
       "claude"},
      {"module argument naming a tool",
       [](FakeProc& p) {
         p.add(101, 100, "python3", {"python3", "-m", "aider"}, "/usr/bin/python3.11");
       },
       "aider"},
      {"plain script",
       [](FakeProc& p) {
         p.add(101, 100, "node", {"node", "server.js"}, "/usr/bin/node");
       },
       "server"},
      {"tool deeper than an interpreter",
       [](FakeProc& p) {
         p.add(101, 100, "python3", {"python3", "run.py"}, "/usr/bin/python3");
         p.add(102, 101, "sh", {"sh"}, "/bin/dash");
         p.add(103, 102, "codex", {"codex"}, "/usr/bin/codex");
       },
       "codex"},
      {"image path naming a tool",
       [](FakeProc& p) { p.add(101, 100, "node", {}, "/opt/gemini/bin/node"); }, "gemini"},
      {"interpreter with nothing readable", [](FakeProc& p) { p.add(101, 100, "python3"); },
       "python3"},
      {"ordinary program",
       [](FakeProc& p) {
         p.add(101, 100, "vim", {"vim", "x.py"});
       },
       "vim"},
      {"shells only",
       [](FakeProc& p) {
         p.add(101, 100, "bash");
         p.add(102, 101, "zsh");
       },
       ""},
      {"no children", [](FakeProc&) {}, ""},
      {"other trees ignored", [](FakeProc& p) { p.add(201, 200, "claude"); }, ""},
  };
  for (const auto& c : cases) {
    FakeProc proc;
    proc.add(1, 0, "init");
    proc.add(100, 1, "bash", {"bash", "-i"}, "/usr/bin/bash");
    proc.add(200, 1, "bash");
    c.build(proc);
    EXPECT_EQ(Detect(proc.table(), 100), c.want) << c.what;
  }
}

TEST(Detect, NoRootOrNoProcessTableGivesNothing) {
  FakeProc proc;
  proc.add(5, 0, "claude");
  EXPECT_EQ(Detect(proc.table(), 0), "");
  sys::ProcTable missing(std::chrono::milliseconds(0), "/nonexistent/proc");
  EXPECT_EQ(Detect(missing, 1), "");
}

}  // namespace
}  // namespace hv::fgdetect
