#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/launch/launch.h"
#include "internal/launch/launch_test_env.h"
#include "internal/sys/cmdline.h"

namespace hv::launch {
namespace {

using ::testing::ElementsAreArray;
using Env = sys::testing::ScopedEnv;

class BuildTest : public testing::LaunchEnvTest {
 protected:
  // The script named by a command line: its last argument.
  static std::string scriptOf(const Resolved& r) {
    auto args = sys::SplitWindowsCommandLine(r.cmdLine);
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
      if (it->find("/harvelin-ws-") != std::string::npos) return *it;
    }
    return "";
  }
  static std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos;
         at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
    return s;
  }

  Env term_{"TERM", "xterm"};
  Env colorterm_{"COLORTERM", "truecolor"};
};

TEST_F(BuildTest, WorkedExample) {
  const StartupSpec spec{"C:\\work", "a\nb\n", "claude"};
  const std::vector<std::string> proxy = {"http_proxy=http://p:8080", "https_proxy=http://p:8080",
                                          "HTTP_PROXY=http://p:8080", "HTTPS_PROXY=http://p:8080"};
  struct Case {
    std::string shell, ext, script, args;
  };
  const Case cases[] = {
      {"pwsh.exe", "ps1", "Set-Location -LiteralPath 'C:\\work'\r\na\r\nb\r\nclaude\r\n",
       " -NoExit -ExecutionPolicy Bypass -File "},
      {"cmd.exe", "bat", "@echo off\r\ncd /d \"C:\\work\"\r\na\r\nb\r\nclaude\r\n", " /K "},
  };
  for (const auto& c : cases) {
    Resolved r = Build(c.shell, &spec, proxy);
    std::string path = scriptOf(r);
    EXPECT_TRUE(std::regex_match(path, std::regex(scriptDir() + "/harvelin-ws-[0-9]+\\." + c.ext)))
        << path;
    EXPECT_EQ(readFile(path), c.script);
    EXPECT_EQ(r.cmdLine, c.shell + c.args + "\"" + path + "\"");
    EXPECT_EQ(r.cwd, "C:\\work");
    EXPECT_TRUE(r.argv.empty());
    std::vector<std::string> env = CleanEnv();
    env.insert(env.end(), proxy.begin(), proxy.end());
    EXPECT_EQ(r.env, env);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// Script texts by kind. <self> stands for the script's own path, <home> for the home folder.
TEST_F(BuildTest, ScriptTexts) {
  struct Case {
    const char* name;
    std::string shell;
    std::optional<StartupSpec> spec;
    std::string script;
    std::string cmdLine;
  };
  const Case cases[] = {
      {"apostrophe doubled for PowerShell", "powershell.exe", StartupSpec{.cwd = "~/O'Brien"},
       "Set-Location -LiteralPath '<home>/O''Brien'\r\n",
       "powershell.exe -NoExit -ExecutionPolicy Bypass -File \"<self>\""},
      {"cmd with no spec enters home", "cmd.exe", std::nullopt, "@echo off\r\ncd /d \"<home>\"\r\n",
       "cmd.exe /K \"<self>\""},
      {"trailing line feeds give one line end", "cmd.exe",
       StartupSpec{.cwd = "/w", .bootstrap = "x\r\ny\n\n\r\n\n"},
       "@echo off\r\ncd /d \"/w\"\r\nx\r\ny\r\n", "cmd.exe /K \"<self>\""},
      {"blank launch adds no line", "pwsh.exe", StartupSpec{.cwd = "/w", .launch = " \t "},
       "Set-Location -LiteralPath '/w'\r\n",
       "pwsh.exe -NoExit -ExecutionPolicy Bypass -File \"<self>\""},
      {"launch kept as given", "pwsh.exe", StartupSpec{.cwd = "/w", .launch = " run\n x "},
       "Set-Location -LiteralPath '/w'\r\n run\n x \r\n",
       "pwsh.exe -NoExit -ExecutionPolicy Bypass -File \"<self>\""},
      {"cmd refuses a folder that would break its line", "cmd.exe",
       StartupSpec{.cwd = "/a\"&calc", .launch = "dir"}, "@echo off\r\ndir\r\n",
       "cmd.exe /K \"<self>\""},
      {"bash reads it as rc file", "/bin/bash",
       StartupSpec{
           .cwd = "~/it's", .bootstrap = "export A=1\r\nalias l=ls\r\n\r\n", .launch = "echo A=$A"},
       "rm -f -- '<self>'\n[ -f ~/.bashrc ] && . ~/.bashrc\ncd -- '<home>/it'\\''s'\n"
       "export A=1\nalias l=ls\necho A=$A\n",
       "/bin/bash --rcfile <self> -i"},
      {"other shells end interactive", "/usr/bin/dash", StartupSpec{.launch = "  "},
       "rm -f -- '<self>'\ncd -- '<home>'\nexec '/usr/bin/dash' -i\n", "/usr/bin/dash <self>"},
      {"fish quoting", "/opt/my shells/fish", StartupSpec{.cwd = "/a\\b'c"},
       "rm -f -- '<self>'\ncd -- '/a\\\\b\\'c'\nexec '/opt/my shells/fish' -i\n",
       "\"/opt/my shells/fish\" <self>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Resolved r = Build(c.shell, c.spec ? &*c.spec : nullptr, {});
    std::string self = scriptOf(r);
    ASSERT_FALSE(self.empty()) << r.cmdLine;
    EXPECT_EQ(readFile(self), replaceAll(replaceAll(c.script, "<home>", home()), "<self>", self));
    EXPECT_EQ(r.cmdLine, replaceAll(c.cmdLine, "<self>", self));
  }
}

TEST_F(BuildTest, ScriptPathsWithBlanksAndQuotesSurviveSplitting) {
  std::string odd = runtime() + "/a \"b\\";
  ASSERT_EQ(::mkdir(odd.c_str(), 0700), 0);
  Env runtime{"XDG_RUNTIME_DIR", odd};
  for (std::string shell : {"/bin/bash", "/bin/sh", "pwsh"}) {
    Resolved r = Build(shell, nullptr, {});
    auto args = sys::SplitWindowsCommandLine(r.cmdLine);
    ASSERT_GE(args.size(), 2u) << r.cmdLine;
    EXPECT_EQ(args[0], shell);
    std::string self = scriptOf(r);
    EXPECT_TRUE(self.starts_with(odd + "/harvelin/harvelin-ws-")) << r.cmdLine;
    EXPECT_TRUE(std::filesystem::exists(self)) << self;
  }
}

TEST_F(BuildTest, WithoutScriptFolderTheShellRunsAlone) {
  // The private folder refuses a link in its place.
  ASSERT_EQ(::symlink("/tmp", scriptDir().c_str()), 0);
  const StartupSpec spec{.cwd = "/w", .launch = "ls"};
  EXPECT_EQ(Build("pwsh.exe", &spec, {}).cmdLine, "pwsh.exe");
  EXPECT_EQ(Build("/bin/bash", &spec, {}).cmdLine, "/bin/bash");
  EXPECT_EQ(Build("/bin/bash", &spec, {}).cwd, "/w");
}

TEST_F(BuildTest, CwdDefaultsToHome) {
  EXPECT_EQ(Build("/bin/sh", nullptr, {}).cwd, home());
  StartupSpec spec{.cwd = "~"};
  EXPECT_EQ(Build("/bin/sh", &spec, {}).cwd, home());
  spec.cwd = "~\\sub/../x";
  EXPECT_EQ(Build("/bin/sh", &spec, {}).cwd, home() + "/x");
  spec.cwd = "~other/x";
  EXPECT_EQ(Build("/bin/sh", &spec, {}).cwd, "~other/x");
}

TEST(CleanEnvTest, DropsAgentMarkersAndHostSecretsKeepingOrder) {
  const std::vector<std::string> secrets = {"HARVELIN_TOKEN", "HARVELIN_PASSWORD",
                                            "HARVELIN_AUTH_KEY", "HARVELIN_ACCOUNT_TOKEN",
                                            "HARVELIN_AGENT_SECRET"};
  std::vector<std::unique_ptr<Env>> set;
  for (const char* name : {"HV_KEEP=a=b", "CLAUDECODE=1", "CLAUDE_CODE_ENTRYPOINT=cli",
                           "CLAUDE_CODEX=1", "claude_code_x=1", "HARVELIN_TOKENS=1"}) {
    std::string entry = name;
    std::size_t eq = entry.find('=');
    set.push_back(std::make_unique<Env>(entry.substr(0, eq), entry.substr(eq + 1)));
  }
  for (const auto& name : secrets) set.push_back(std::make_unique<Env>(name, "secret"));

  std::vector<std::string> want;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool secret = std::find(secrets.begin(), secrets.end(), name) != secrets.end();
    if (!secret && name != "CLAUDECODE" && !name.starts_with("CLAUDE_CODE_")) want.push_back(entry);
  }
  std::vector<std::string> env = CleanEnv();
  EXPECT_EQ(env, want);
  for (const char* kept :
       {"HV_KEEP=a=b", "CLAUDE_CODEX=1", "claude_code_x=1", "HARVELIN_TOKENS=1"}) {
    EXPECT_THAT(env, ::testing::Contains(kept));
  }
  EXPECT_THAT(env, ::testing::Not(::testing::Contains("CLAUDECODE=1")));
}

TEST_F(BuildTest, TerminalVariablesAddedWhenAbsent) {
  Env noTerm{"TERM", std::nullopt};
  Env noColor{"COLORTERM", std::nullopt};
  auto tail = [](const std::vector<std::string>& env, std::size_t n) {
    return std::vector<std::string>(env.end() - static_cast<std::ptrdiff_t>(n), env.end());
  };
  EXPECT_THAT(tail(Build("/bin/sh", nullptr, {"X=1"}).env, 3),
              ElementsAreArray({"TERM=xterm-256color", "COLORTERM=truecolor", "X=1"}));
  EXPECT_THAT(tail(Build("/bin/sh", nullptr, {"TERM=vt100"}).env, 2),
              ElementsAreArray({"COLORTERM=truecolor", "TERM=vt100"}));
}

}  // namespace
}  // namespace hv::launch
