#include "internal/launch/windows_args.h"

#include <gtest/gtest.h>

#include "internal/sys/cmdline.h"

namespace hv::launch {
namespace {

TEST(WindowsArgs, QuotedFormsAndRoundTrips) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"tab\there", "\"tab\there\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\b\)", R"(a\b\)"},
      {R"(dir with\ )", R"("dir with\ ")"},
      {R"(end\ )", R"("end\ ")"},
      {R"(x\)", R"(x\)"},
      {R"(q\" )", R"("q\\\" ")"},
      {R"(two\\" )", R"("two\\\\\" ")"},
      {R"(trail \\)", R"("trail \\\\")"},
  };
  for (const auto& c : cases) {
    std::string line = "prog";
    std::string quoted;
    AppendWindowsArg(quoted, c.arg);
    EXPECT_EQ(quoted, c.quoted) << c.arg;
    line += " " + quoted + " next";
    EXPECT_EQ(sys::SplitWindowsCommandLine(line), (std::vector<std::string>{"prog", c.arg, "next"}))
        << line;
  }
}

TEST(WindowsArgs, AlwaysQuotedAndProgramNames) {
  std::string out;
  AppendWindowsArg(out, "/run/x/harvelin-ws-1.ps1", true);
  EXPECT_EQ(out, "\"/run/x/harvelin-ws-1.ps1\"");

  for (std::string program :
       {"pwsh.exe", "/usr/bin/bash", "/opt/my shells/zsh", "C:\\a b\\cmd.exe"}) {
    std::string line;
    AppendWindowsProgram(line, program);
    line += " -i";
    EXPECT_EQ(sys::SplitWindowsCommandLine(line), (std::vector<std::string>{program, "-i"}))
        << line;
  }
}

}  // namespace
}  // namespace hv::launch
