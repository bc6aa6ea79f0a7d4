// The settings files' JSON: what passes through parse and encode unchanged, what is re-encoded,
// and what is refused.
#include "internal/agenthooks/json_value.h"

#include <gtest/gtest.h>

#include "internal/agenthooks/errors.h"

namespace hv::agenthooks {
namespace {

std::string roundTrip(std::string_view text) {
  auto v = ParseJSON(text);
  return v ? EncodeSettings(*v) : "<" + v.error().message() + ">";
}

TEST(SettingsJSON, NumbersKeepTheirText) {
  for (std::string n :
       {"0", "-0", "-0.0", "1.50", "1E2", "1e-7", "5e-324", "1e400", "18446744073709551615",
        "18446744073709551616", "-9223372036854775809", "123456789012345678901234567890.25"}) {
    EXPECT_EQ(roundTrip("[" + n + "]"), "[\n  " + n + "\n]\n");
  }
}

TEST(SettingsJSON, EncodesInTheFilesLayout) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"{}", "{}\n"},
      {" [ ] ", "[]\n"},
      {R"({"b":{},"a":[],"c":[true,false,null]})",
       "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    true,\n    false,\n    null\n  ]\n}\n"},
      // Keys sorted by their bytes at every level; a repeated key keeps its last value.
      {R"({"é":1,"z":{"y":2,"Y":3},"a":0,"a":4})",
       "{\n  \"a\": 4,\n  \"z\": {\n    \"Y\": 3,\n    \"y\": 2\n  },\n  \"é\": 1\n}\n"},
      // Strings decoded and written again with the HTML-safe escapes.
      {R"(["<a> & b", "\u00e9\/\u2028", "\u0001\b\f\n\r\t\"\\"])",
       "[\n  \"\\u003ca\\u003e \\u0026 b\",\n  \"é/\\u2028\",\n"
       "  \"\\u0001\\u0008\\u000c\\n\\r\\t\\\"\\\\\"\n]\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(roundTrip(c.in), c.out) << c.in;
}

TEST(SettingsJSON, RefusesWhatIsNotOneJSONText) {
  for (const std::string& bad : std::vector<std::string>{
           "", "{", "{\"a\":1,}", "[1] [2]", "{'a':1}", "// c\n{}", "NaN", "[\"bad \xff byte\"]",
           std::string(2000, '[') + std::string(2000, ']')}) {
    auto v = ParseJSON(bad);
    ASSERT_FALSE(v) << bad;
    EXPECT_EQ(v.error(), Errc::invalid_json);
  }
  EXPECT_TRUE(ParseJSON(std::string(500, '[') + std::string(500, ']')));
}

}  // namespace
}  // namespace hv::agenthooks
