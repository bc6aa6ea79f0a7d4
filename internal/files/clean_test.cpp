#include "internal/files/clean.h"

#include <gtest/gtest.h>

namespace hv::files {
namespace {

using namespace std::string_literals;

struct CleanCase {
  std::string rel;
  std::string want;  // the cleaned path, or empty when `err` is set
  Errc err = {};
};

void expectCleans(Result<std::string> (*clean)(std::string_view), const CleanCase& c) {
  auto got = clean(c.rel);
  if (c.err != Errc{}) {
    ASSERT_FALSE(got) << "\"" << c.rel << "\" gave " << *got;
    EXPECT_EQ(got.error(), make_error_code(c.err)) << c.rel;
  } else {
    ASSERT_TRUE(got) << "\"" << c.rel << "\": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.rel;
  }
}

TEST(CleanRel, Table) {
  const CleanCase cases[] = {
      {"", "."},
      {".", "."},
      {"a/b/", "a/b"},
      {"a//b", "a/b"},
      {"a/./b", "a/b"},
      {"a/..", "."},
      {"a\\b", "a/b"},
      {"...", "..."},
      {"a/....", "a/...."},
      {"..", "", Errc::escapes_root},
      {"../x", "", Errc::escapes_root},
      {"a/../../b", "", Errc::escapes_root},
      {"./../x", "", Errc::escapes_root},
      {"a/./../..", "", Errc::escapes_root},
      {"..\\..\\x", "", Errc::escapes_root},
      {"/etc/passwd", "", Errc::not_root_relative},
      {"\\etc\\passwd", "", Errc::not_root_relative},
      {"//x", "", Errc::not_root_relative},
      {"\\\\server\\share", "", Errc::not_root_relative},
      {"\\\\?\\C:\\x", "", Errc::not_root_relative},
      // A leading "/" is judged before the clean: "/.." is not an escape.
      {"/..", "", Errc::not_root_relative},
      {"C:/x", "", Errc::bad_path},
      {"a:b", "", Errc::bad_path},
      {"C:", "", Errc::bad_path},
      {"a\0b"s, "", Errc::bad_path},
      {"a\0/../../etc"s, "", Errc::bad_path},
  };
  for (const auto& c : cases) expectCleans(cleanRel, c);
}

TEST(CleanRelComputer, Table) {
  const CleanCase cases[] = {
      {"", "."},
      {".", "."},
      {"C:/..", "."},
      {"C:\\..", "."},
      {"c:/Users", "C:/Users"},
      {"C:", "C:"},
      {"C:/", "C:"},
      {"d:\\a\\b", "D:/a/b"},
      {"CC:/x", "", Errc::bad_path},
      {"C:x", "", Errc::bad_path},
      {"C:/a:b", "", Errc::bad_path},
      {"1:/x", "", Errc::bad_path},
      {"\xc3\xa9:/x", "", Errc::bad_path},
      {"Users", "", Errc::bad_path},
      {"/C:/x", "", Errc::not_root_relative},
      {"C:/../../x", "", Errc::escapes_root},
      {"C:/a\0b"s, "", Errc::bad_path},
  };
  for (const auto& c : cases) expectCleans(cleanRelComputer, c);
}

TEST(ValidName, RefusesWhatIsNotOneElement) {
  for (std::string_view bad : {""s, "."s, ".."s, "a/b"s, "a\\b"s, "a\0b"s}) {
    EXPECT_FALSE(validName(bad)) << bad;
  }
  for (std::string_view good : {"a", "...", ".hidden", "a b", "a:b"}) EXPECT_TRUE(validName(good));
}

}  // namespace
}  // namespace hv::files
