#include "internal/session/foreground.h"

#include <map>

#include <gtest/gtest.h>

namespace hv::session {
namespace {

TEST(CleanName, Table) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"  C:\\Program Files\\nodejs\\Node.EXE  ", "node"},
      {".exe", ""},
      {"", ""},
      {"/usr/bin/Python3", "python3"},
      {"claude", "claude"},
      {"tool.exe.exe", "tool.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanName(c.in), c.want) << c.in;
}

TEST(ScriptFromArgs, Table) {
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    std::string want;
  } cases[] = {
      {{"node", "--inspect", "app.ts.js"}, "app"},
      {{"python3"}, ""},
      {{"app.py"}, ""},  // the program itself is never the script
      {{"node", "  ", "-x", " /srv/Server.MJS "}, "server"},
      {{"node", ".js", "real.cjs"}, "real"},
      {{"ruby", "C:\\tools\\gem.rb"}, "gem"},
  };
  for (const auto& c : cases) EXPECT_EQ(scriptFromArgs(c.args), c.want) << c.args.back();
}

TEST(NormalizeApp, Table) {
  using Args = std::vector<std::string>;
  struct Case {
    std::string name;
    Args args;
    std::string want;
  } cases[] = {
      {"python3", {"python3", "-m", "aider"}, "aider"},
      {"node", {"/home/u/.npm/bin/Claude-Code/cli.js"}, "claude"},
      {"node", {"node", "server.js"}, "server"},
      {"node", {"/usr/bin/node"}, "node"},
      {"vim", {"vim", "claude.txt"}, "vim"},
      {"  ", {"x"}, ""},
      {"Node.exe", {"C:\\codex\\node.exe"}, "codex"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeApp(c.name, c.args), c.want) << c.name;
}

// Snapshot rows: pid, ppid, name. The shell is pid 100.
struct Tree {
  const char* name;
  sys::ProcSnapshot procs;
  std::map<int, std::string> images;
  std::string want;
};

TEST(Foreground, WalkTable) {
  Tree cases[] = {
      {"interpreter with a tool in its image path",
       {{101, 100, "cmd"}, {102, 101, "node"}},
       {{102, "/opt/claude/bin/node"}},
       "claude"},
      {"a tool anywhere beats the shallowest candidate",
       {{101, 100, "python3"}, {102, 101, "bash"}, {103, 102, "claude"}},
       {},
       "claude"},
      {"conhost is skipped", {{101, 100, "conhost"}}, {}, ""},
      {"no children", {{99, 1, "login"}, {100, 99, "bash"}}, {}, ""},
      {"first child in snapshot order wins a tie",
       {{101, 100, "vim"}, {102, 100, "less"}},
       {},
       "vim"},
      {"shallower beats first reached",
       {{101, 100, "zsh"}, {102, 101, "top"}, {103, 100, "htop"}},
       {},
       "htop"},
      {"the shallowest of several tools",
       {{101, 100, "sh"}, {102, 101, "codex"}, {103, 100, "gemini"}},
       {},
       "gemini"},
      {"an empty name is walked into, not chosen",
       {{101, 100, ".exe"}, {102, 101, "less"}},
       {},
       "less"},
      {"interpreter without image path", {{101, 100, "node"}}, {}, "node"},
      {"interpreter whose image names no tool",
       {{101, 100, "python3"}},
       {{101, "/usr/bin/python3.11"}},
       "python3"},
      {"a cycle through the shell ends",
       {{100, 102, "bash"}, {101, 100, "sh"}, {102, 101, "sh"}},
       {},
       ""},
  };
  for (const auto& c : cases) {
    auto tree = buildTree(std::make_shared<sys::ProcSnapshot>(c.procs));
    auto image = [&](int pid) {
      auto it = c.images.find(pid);
      return it == c.images.end() ? std::string() : it->second;
    };
    EXPECT_EQ(foreground(tree, 100, image), c.want) << c.name;
  }
}

TEST(Foreground, NoRootNoAnswer) {
  auto tree = buildTree(std::make_shared<sys::ProcSnapshot>(sys::ProcSnapshot{{1, 0, "vim"}}));
  EXPECT_EQ(foreground(tree, 0, [](int) { return std::string(); }), "");
}

TEST(WalkTree, ToolTableIsAParameter) {
  auto tree = buildTree(std::make_shared<sys::ProcSnapshot>(
      sys::ProcSnapshot{{101, 100, "node"}, {102, 101, "mytool"}}));
  constexpr std::string_view tools[] = {"mytool"};
  auto walk = walkTree(tree, 100, tools);
  EXPECT_EQ(walk.tool, "mytool");
  ASSERT_NE(walk.best, nullptr);
  EXPECT_EQ(walk.best->pid, 101);
  EXPECT_EQ(walkTree(tree, 100).tool, "");
}

}  // namespace
}  // namespace hv::session
