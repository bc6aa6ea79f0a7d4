#include "internal/shells/shells.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/sys/cmdline.h"
#include "internal/sys/test_env.h"

namespace hv::shells {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Env = sys::testing::ScopedEnv;

// A folder of stand-in executables to put on PATH.
class FakeBin {
 public:
  void add(const std::string& name, mode_t mode = 0755) {
    std::ofstream(dir_ / name) << "#!/bin/sh\n";
    ::chmod((dir_ / name).c_str(), mode);
  }
  std::string path(const std::string& name) const { return dir_ / name; }
  const std::string& dir() const { return dir_.path(); }

 private:
  sys::testing::TempDir dir_;
};

TEST(PickShell, LinuxShellTable) {
  FakeBin bin;
  for (const char* name : {"bash", "sh", "zsh", "pwsh"}) bin.add(name);
  bin.add("fish", 0644);  // not executable
  Env path{"PATH", "relative:" + bin.dir()};
  const std::string def = "/default/shell";
  struct Case {
    std::string name, want;
  };
  const Case cases[] = {
      {"", def},
      {"PWSH", bin.path("pwsh")},
      {"PowerShell", bin.path("pwsh")},
      {"bash", bin.path("bash")},
      {"BaSh", bin.path("bash")},
      {"zsh", bin.path("zsh")},
      {"sh", bin.path("sh")},
      {"dash", def},  // not installed
      {"fish", def},  // not executable
      {"cmd", def},
      {"powershell.exe", def},
      {"/bin/bash", def},
      {"tcsh", def},
  };
  for (const auto& c : cases) EXPECT_EQ(PickShell(c.name, def), c.want) << c.name;

  Env noPwsh{"PATH", "/nonexistent"};
  EXPECT_EQ(PickShell("pwsh", def), def);
}

TEST(DefaultShell, PrefersAnExecutableShellVariable) {
  FakeBin bin;
  bin.add("myshell");
  bin.add("plain", 0644);
  {
    Env shell{"SHELL", bin.path("myshell")};
    EXPECT_EQ(DefaultShell(), bin.path("myshell"));
  }
  for (std::optional<std::string> unusable :
       {std::optional<std::string>(bin.path("plain")), std::optional<std::string>("myshell"),
        std::optional<std::string>()}) {
    Env shell{"SHELL", unusable};
    std::string got = DefaultShell();
    EXPECT_NE(got, bin.path("plain"));
    EXPECT_TRUE(got.starts_with("/")) << got;
    EXPECT_EQ(::access(got.c_str(), X_OK), 0) << got;
  }
}

TEST(ProxyEnv, SchemesHostsAndPorts) {
  const std::string http = "http://proxy.local:3128";
  EXPECT_THAT(ProxyEnv(http), ElementsAre("http_proxy=" + http, "https_proxy=" + http,
                                          "HTTP_PROXY=" + http, "HTTPS_PROXY=" + http));
  const std::string upper = "HTTPS://user:pw@[::1]:8443/";
  EXPECT_THAT(ProxyEnv(upper), ElementsAre("http_proxy=" + upper, "https_proxy=" + upper,
                                           "HTTP_PROXY=" + upper, "HTTPS_PROXY=" + upper));
  for (std::string socks : {"socks5h://127.0.0.1:1080", "socks4://h:1", "SOCKS5://h:2"}) {
    EXPECT_THAT(ProxyEnv(socks), ElementsAre("all_proxy=" + socks, "ALL_PROXY=" + socks));
  }
  for (std::string none : {"", "http://proxy.local", "http://proxy.local:", "http://:3128",
                           "ftp://proxy.local:21", "proxy.local:3128", "http://a b:1", "::"}) {
    EXPECT_THAT(ProxyEnv(none), IsEmpty()) << none;
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ResolveLocalLaunch, WorkedExample) {
  sys::testing::TempDir root;
  ::mkdir((root / "run").c_str(), 0700);
  Env runtime{"XDG_RUNTIME_DIR", root / "run"};
  Env term{"TERM", "xterm"};
  Env colorterm{"COLORTERM", "truecolor"};
  FakeBin bin;
  bin.add("pwsh");
  Env path{"PATH", bin.dir()};

  const std::string proxy = "http://proxy.local:3128";
  sessmeta::Config config{.shell = "pwsh",
                          .cwd = "C:\\work",
                          .env = {"X=1"},
                          .proxy = proxy,
                          .bootstrap = "a\nb\n",
                          .launch = "claude",
                          .attachTarget = "99"};
  LocalLaunch l = ResolveLocalLaunch(config);
  EXPECT_EQ(l.shell, "pwsh");
  auto args = sys::SplitWindowsCommandLine(l.resolved.cmdLine);
  ASSERT_EQ(args.size(), 6u) << l.resolved.cmdLine;
  EXPECT_EQ(l.resolved.cmdLine,
            bin.path("pwsh") + " -NoExit -ExecutionPolicy Bypass -File \"" + args[5] + "\"");
  EXPECT_EQ(readFile(args[5]), "Set-Location -LiteralPath 'C:\\work'\r\na\r\nb\r\nclaude\r\n");
  EXPECT_EQ(l.resolved.cwd, "C:\\work");
  EXPECT_TRUE(l.resolved.argv.empty());
  std::vector<std::string> env = launch::CleanEnv();
  for (const auto& e : ProxyEnv(proxy)) env.push_back(e);
  env.push_back("X=1");
  EXPECT_EQ(l.resolved.env, env);
}

TEST(ResolveLocalLaunch, EmptyConfigStillRunsAScript) {
  sys::testing::TempDir root;
  ::mkdir((root / "run").c_str(), 0700);
  ::mkdir((root / "home").c_str(), 0700);
  Env runtime{"XDG_RUNTIME_DIR", root / "run"};
  Env home{"HOME", root / "home"};
  Env shell{"SHELL", "/bin/sh"};
  LocalLaunch l = ResolveLocalLaunch({});
  EXPECT_EQ(l.shell, "sh");
  auto args = sys::SplitWindowsCommandLine(l.resolved.cmdLine);
  ASSERT_EQ(args.size(), 2u) << l.resolved.cmdLine;
  EXPECT_EQ(args[0], "/bin/sh");
  EXPECT_EQ(readFile(args[1]),
            "rm -f -- '" + args[1] + "'\ncd -- '" + root / "home" + "'\nexec '/bin/sh' -i\n");
  EXPECT_EQ(l.resolved.cwd, root / "home");
}

}  // namespace
}  // namespace hv::shells
