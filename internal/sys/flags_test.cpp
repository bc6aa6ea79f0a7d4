#include "internal/sys/flags.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sstream>

namespace hv::sys {
namespace {

using Args = std::vector<std::string>;

struct Targets {
  std::string addr = "127.0.0.1:28079";
  std::string web;
  bool v = false;
  bool d = true;
  int n = 5;

  void Define(FlagSet& fs) {
    fs.String("addr", &addr, "loopback IPC listen address");
    fs.String("web", &web, "serve the `folder` of static files");
    fs.Bool("v", &v, "verbose");
    fs.Bool("d", &d, "debug");
    fs.Int("n", &n, "count\nsecond line");
  }
};

TEST(FlagSet, TryParseTable) {
  struct Case {
    Args args;
    std::string err;
    Args rest;
    std::string addr = "127.0.0.1:28079";
    bool v = false;
    int n = 5;
  } cases[] = {
      {{}, "", {}},
      {{"-addr", "127.0.0.1:0"}, "", {}, "127.0.0.1:0"},
      {{"-addr=127.0.0.1:1"}, "", {}, "127.0.0.1:1"},
      {{"--addr", "x"}, "", {}, "x"},
      {{"--addr=a=b"}, "", {}, "a=b"},
      {{"-addr", "-v"}, "", {}, "-v"},
      {{"-addr="}, "", {}, ""},
      {{"-v"}, "", {}, "127.0.0.1:28079", true},
      {{"--v=true", "-n", "7"}, "", {}, "127.0.0.1:28079", true, 7},
      {{"-v", "false"}, "", {"false"}, "127.0.0.1:28079", true},
      {{"-n=-3", "rest", "-v"}, "", {"rest", "-v"}, "127.0.0.1:28079", false, -3},
      {{"-n", "0x1f"}, "", {}, "127.0.0.1:28079", false, 31},
      {{"-n", "0b101"}, "", {}, "127.0.0.1:28079", false, 5},
      {{"-n", "017"}, "", {}, "127.0.0.1:28079", false, 15},
      {{"-n", "0o17"}, "", {}, "127.0.0.1:28079", false, 15},
      {{"-n", "1_000"}, "", {}, "127.0.0.1:28079", false, 1000},
      {{"-n", "+4"}, "", {}, "127.0.0.1:28079", false, 4},
      {{"-n", "-2147483648"}, "", {}, "127.0.0.1:28079", false, -2147483648},
      {{"-", "-v"}, "", {"-", "-v"}},
      {{"--", "-v"}, "", {"-v"}},
      {{"-v", "--", "--"}, "", {"--"}, "127.0.0.1:28079", true},
      {{"-x"}, "flag provided but not defined: -x", {}},
      {{"--nope=1"}, "flag provided but not defined: -nope", {}},
      {{"-addr"}, "flag needs an argument: -addr", {}},
      {{"-v", "-n"}, "flag needs an argument: -n", {}, "127.0.0.1:28079", true},
      {{"-n", "abc"}, R"(invalid value "abc" for flag -n: parse error)", {}},
      {{"-n="}, R"(invalid value "" for flag -n: parse error)", {}},
      {{"-n", "0x"}, R"(invalid value "0x" for flag -n: parse error)", {}},
      {{"-n", "_1"}, R"(invalid value "_1" for flag -n: parse error)", {}},
      {{"-n", "1__0"}, R"(invalid value "1__0" for flag -n: parse error)", {}},
      {{"-n", "2147483648"}, R"(invalid value "2147483648" for flag -n: value out of range)", {}},
      {{"-n", "99999999999999999999"},
       R"(invalid value "99999999999999999999" for flag -n: value out of range)",
       {}},
      {{"-v=yes"}, R"(invalid boolean value "yes" for -v: parse error)", {}},
      {{"-v="}, R"(invalid boolean value "" for -v: parse error)", {}},
      {{"-n", "a\tb\"\xff"}, R"(invalid value "a\tb\"\xff" for flag -n: parse error)", {}},
      {{"---v"}, "bad flag syntax: ---v", {}},
      {{"-=v"}, "bad flag syntax: -=v", {}},
      {{"-h"}, "flag: help requested", {}},
      {{"--help=1"}, "flag: help requested", {}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += "[" + a + "]";
    Targets t;
    FlagSet fs("prog");
    t.Define(fs);
    Args rest{"untouched"};
    EXPECT_EQ(fs.TryParse(c.args, &rest), c.err) << line;
    if (c.err.empty()) {
      EXPECT_EQ(rest, c.rest) << line;
    }
    EXPECT_EQ(t.addr, c.addr) << line;
    EXPECT_EQ(t.v, c.v) << line;
    EXPECT_EQ(t.n, c.n) << line;
  }
}

TEST(FlagSet, BoolAcceptsEveryParseBoolForm) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {{"1", true},    {"t", true},      {"T", true},      {"TRUE", true},
               {"true", true}, {"True", true},   {"0", false},     {"f", false},
               {"F", false},   {"FALSE", false}, {"false", false}, {"False", false}};
  for (const Case& c : cases) {
    bool b = !c.want;
    FlagSet fs("prog");
    fs.Bool("b", &b, "");
    EXPECT_EQ(fs.TryParse(Args{std::string("-b=") + c.text}, nullptr), "") << c.text;
    EXPECT_EQ(b, c.want) << c.text;
  }
  for (const char* bad : {"tRUE", "yes", "on", "2", " true"}) {
    bool b = false;
    FlagSet fs("prog");
    fs.Bool("b", &b, "");
    EXPECT_NE(fs.TryParse(Args{std::string("-b=") + bad}, nullptr), "") << bad;
  }
}

// Byte for byte what Go's PrintDefaults prints for the same flags.
constexpr const char* kDefaults =
    "  -addr string\n"
    "    \tloopback IPC listen address (default \"127.0.0.1:28079\")\n"
    "  -d\tdebug (default true)\n"
    "  -n int\n"
    "    \tcount\n"
    "    \tsecond line (default 5)\n"
    "  -on\n"
    "    \tstays on (default true)\n"
    "  -q string\n"
    "    \tquoted (default \"tab\\there \\\"x\\\" \xc3\xa9\\u00a0\\u200b\\x01\\xff\")\n"
    "  -quiet\n"
    "    \tno output\n"
    "  -v\tverbose\n"
    "  -web folder\n"
    "    \tserve the folder of static files\n"
    "  -zero int\n"
    "    \tzero int\n";

TEST(FlagSet, PrintUsageMatchesGo) {
  Targets t;
  bool quiet = false, on = true;
  int zero = 0;
  std::string q = "tab\there \"x\" \xc3\xa9\xc2\xa0\xe2\x80\x8b\x01\xff";
  FlagSet fs("prog");
  t.Define(fs);
  fs.Bool("quiet", &quiet, "no output");
  fs.Bool("on", &on, "stays on");
  fs.Int("zero", &zero, "zero int");
  fs.String("q", &q, "quoted");
  // Defaults are the values when the flags were added, not after parsing.
  ASSERT_EQ(fs.TryParse(Args{"-n", "9", "-addr", "other", "-d=false"}, nullptr), "");
  std::ostringstream out;
  fs.PrintUsage(out);
  EXPECT_EQ(out.str(), kDefaults);
}

struct ChildResult {
  int exitCode = -1;
  std::string err;
};

// Runs `body` in a child process with standard error captured.
ChildResult runChild(const std::function<void()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    body();
    _exit(99);
  }
  close(fds[1]);
  ChildResult r;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.err.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  return r;
}

TEST(FlagSet, ParseExitsWithGoStatusAndText) {
  const std::string usage =
      "Usage of /usr/bin/hvsession:\n"
      "  -addr string\n"
      "    \tloopback IPC listen address (default \"127.0.0.1:28079\")\n";
  struct Case {
    Args args;
    int code;
    std::string err;
  } cases[] = {
      {{"-x"}, 2, "flag provided but not defined: -x\n" + usage},
      {{"-addr"}, 2, "flag needs an argument: -addr\n" + usage},
      {{"-h"}, 0, usage},
      {{"-help"}, 0, usage},
      {{"--help"}, 0, usage},
      {{"-addr", "a", "rest"}, 99, ""},
  };
  for (const Case& c : cases) {
    ChildResult r = runChild([&] {
      std::string addr = "127.0.0.1:28079";
      FlagSet fs("/usr/bin/hvsession");
      fs.String("addr", &addr, "loopback IPC listen address");
      Args rest = fs.Parse(c.args);
      if (rest != Args{"rest"} || addr != "a") _exit(98);
    });
    EXPECT_EQ(r.exitCode, c.code) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

TEST(FlagSet, UsageWithoutProgramName) {
  ChildResult r = runChild([] {
    FlagSet fs("");
    fs.Parse(Args{"-h"});
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "Usage:\n");
}

}  // namespace
}  // namespace hv::sys
