#include "internal/sys/cmdline.h"

#include <gtest/gtest.h>

namespace hv::sys {
namespace {

using Args = std::vector<std::string>;

TEST(SplitWindowsCommandLine, Table) {
  struct Case {
    const char* line;
    Args want;
  } cases[] = {
      // Documented examples (after a program name).
      {R"(p "abc" d e)", {"p", "abc", "d", "e"}},
      {R"(p a\\\b d"e f"g h)", {"p", R"(a\\\b)", "de fg", "h"}},
      {R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
      {R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
      {R"(p a"b"" c d)", {"p", R"(ab" c d)"}},
      // Program name: quotes only group, backslashes stay.
      {R"("abc" d e)", {"abc", "d", "e"}},
      {R"("C:\Program Files\x.exe" -a)", {R"(C:\Program Files\x.exe)", "-a"}},
      {R"(C:\dir\x.exe"q)", {R"(C:\dir\x.exeq)"}},
      {R"(C:\dir\x.exe"q r" s)", {R"(C:\dir\x.exeq r)", "s"}},
      {R"(a\"b c)", {R"(a\b c)"}},
      {R"(a\\ b)", {R"(a\\)", "b"}},
      {R"("" x)", {"", "x"}},
      {" x", {"", "x"}},
      // Empty arguments, quotes, trailing backslashes, blanks.
      {R"(p "" "")", {"p", "", ""}},
      {R"(p """")", {"p", R"(")"}},
      {R"(p """""")", {"p", R"("")"}},
      {R"(p "a""b")", {"p", R"(a"b)"}},
      {R"(p a\)", {"p", R"(a\)"}},
      {R"(p a\\)", {"p", R"(a\\)"}},
      {R"(p "a\\")", {"p", R"(a\)"}},
      {R"(p "a\" b)", {"p", R"(a" b)"}},
      {R"(p \\\\\")", {"p", R"(\\")"}},
      {R"(p "unterminated  arg)", {"p", "unterminated  arg"}},
      {"p\ta\t\t b  ", {"p", "a", "b"}},
      {"p a\nb", {"p", "a\nb"}},
      {R"(cmd.exe /K "C:\Users\me\AppData\Local\Temp\harvelin-ws-1.bat")",
       {"cmd.exe", "/K", R"(C:\Users\me\AppData\Local\Temp\harvelin-ws-1.bat)"}},
      {"", {}},
      {"   ", {}},
      {" \t ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitWindowsCommandLine(c.line), c.want) << c.line;
}

}  // namespace
}  // namespace hv::sys
