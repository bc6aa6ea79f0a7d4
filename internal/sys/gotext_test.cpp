#include "internal/sys/gotext.h"

#include <gtest/gtest.h>

namespace hv::sys {
namespace {

using std::chrono::seconds;

TEST(GoDuration, MatchesGoForWholeSeconds) {
  struct Case {
    seconds d;
    const char* text;
  };
  const Case cases[] = {
      {seconds(0), "0s"},          {seconds(3), "3s"},           {seconds(59), "59s"},
      {seconds(300), "5m0s"},      {seconds(3600), "1h0m0s"},    {seconds(3661), "1h1m1s"},
      {seconds(90000), "25h0m0s"}, {seconds(-90), "-1m30s"},
  };
  for (const auto& c : cases) EXPECT_EQ(GoDuration(c.d), c.text) << c.d.count();
}

TEST(GoQuote, EmptyAndPlainTexts) {
  EXPECT_EQ(GoQuote(""), "\"\"");
  EXPECT_EQ(GoQuote("100.72.3.4"), "\"100.72.3.4\"");
  EXPECT_EQ(GoQuote("a\"b\\\n"), R"("a\"b\\\n")");
}

}  // namespace
}  // namespace hv::sys
