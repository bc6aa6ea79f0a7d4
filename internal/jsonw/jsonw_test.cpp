#include "internal/jsonw/jsonw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

namespace hv::jsonw {
namespace {

using namespace std::string_view_literals;

struct Case {
  std::string_view in;
  std::string_view want;
};

// Expected texts are what Go 1.19's json.Marshal writes for the same input.
TEST(JsonwAppendString, MatchesGoEscapes) {
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {"", R"("")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\b\f", R"("\u0008\u000c")"},
      {"\x00\x01\x1f\x7f"sv, "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<a href=x>&", R"("\u003ca href=x\u003e\u0026")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"\xe2\x80\xa8x", R"("\u2028x")"},
      {"é€😀 \xc2\x80", "\"é€😀 \xc2\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // U+FFFD itself is valid and kept
      {"\xff", R"("\ufffd")"},
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong '/'
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},            // overlong, three bytes
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate D800
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xf8\x88\x80\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd\ufffd")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},  // truncated at the end
      {"\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},
      {"\xe2\x82x", R"("\ufffd\ufffdx")"},  // truncated mid-string
  };
  for (const auto& c : cases) {
    std::string out;
    AppendString(out, c.in);
    EXPECT_EQ(out, c.want) << "input bytes: " << testing::PrintToString(std::string(c.in));
  }
}

TEST(JsonwAppendInt, ExactAtTheLimits) {
  std::string out;
  AppendInt(out, std::numeric_limits<std::int64_t>::min());
  out += ' ';
  AppendInt(out, 0);
  out += ' ';
  AppendInt(out, -42);
  out += ' ';
  AppendUint(out, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(out, "-9223372036854775808 0 -42 18446744073709551615");
}

TEST(JsonwAppendFloat, MatchesGoFloatEncoder) {
  const struct {
    double in;
    std::string_view want;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1, "-1"},
      {100, "100"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {3.14159, "3.14159"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {9.999999999999999e20, "999999999999999900000"},
      {123456789012345678901.0, "123456789012345680000"},
      {12345678901234567890.0, "12345678901234567000"},
      {1e-5, "0.00001"},
      {1e-6, "0.000001"},
      {0.000001234, "0.000001234"},
      {1e-7, "1e-7"},
      {-2.5e-7, "-2.5e-7"},
      {1.5e-10, "1.5e-10"},
      {123456789.125, "123456789.125"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1e100, "1e+100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      // Not JSON; Go refuses to encode these.
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendFloat(out, c.in);
    EXPECT_EQ(out, c.want) << "value " << c.in;
  }
}

TEST(JsonwAppendFloat, ReadsBackToTheSameValue) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    double v;
    std::uint64_t bits = rng();
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    std::string out;
    AppendFloat(out, v);
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), v) << out;
  }
}

TEST(JsonwWriter, ObjectsAndArraysNest) {
  std::string s;
  Writer w(s);
  w.BeginObject()
      .Field("z", "last-first")
      .Key("list")
      .BeginArray()
      .Int(1)
      .String("two")
      .BeginObject()
      .Key("n")
      .Null()
      .EndObject()
      .BeginArray()
      .EndArray()
      .Bool(false)
      .EndArray()
      .Key("empty")
      .BeginObject()
      .EndObject()
      .Key("raw")
      .Raw(R"({"pre":[1,2]})")
      .Key("u")
      .Uint(7)
      .Key("f")
      .Float(0.5)
      .Field("a", 1)
      .EndObject();
  EXPECT_EQ(s, R"({"z":"last-first","list":[1,"two",{"n":null},[],false],"empty":{},)"
               R"("raw":{"pre":[1,2]},"u":7,"f":0.5,"a":1})");
}

TEST(JsonwWriter, TopLevelValues) {
  const struct {
    void (*write)(Writer&);
    std::string_view want;
  } cases[] = {
      {[](Writer& w) { w.BeginObject().EndObject(); }, "{}"},
      {[](Writer& w) { w.BeginArray().EndArray(); }, "[]"},
      {[](Writer& w) { w.BeginArray().Raw("1").Raw("2").EndArray(); }, "[1,2]"},
      {[](Writer& w) { w.String("<x>"); }, R"("\u003cx\u003e")"},
      {[](Writer& w) { w.Int(-3); }, "-3"},
  };
  for (const auto& c : cases) {
    std::string s;
    Writer w(s);
    c.write(w);
    EXPECT_EQ(s, c.want);
  }
}

TEST(JsonwWriter, OmitEmptyLeavesOutOnlyEmptyValues) {
  const std::vector<std::string> some{"x", "<y>"};
  const std::map<std::string, std::string> someMap{{"k", "v"}};
  // Each overload with an empty value: written without OmitEmpty, left out with it; the
  // neighbouring members keep their commas right either way.
  const struct {
    void (*write)(Writer&, Omit);
    std::string_view full;
  } emptyCases[] = {
      {[](Writer& w, Omit o) { w.Field("k", std::string_view(), o); }, R"("k":"")"},
      {[](Writer& w, Omit o) { w.Field("k", "", o); }, R"("k":"")"},
      {[](Writer& w, Omit o) { w.Field("k", std::int64_t{0}, o); }, R"("k":0)"},
      {[](Writer& w, Omit o) { w.Field("k", 0, o); }, R"("k":0)"},
      {[](Writer& w, Omit o) { w.Field("k", false, o); }, R"("k":false)"},
      {[](Writer& w, Omit o) { w.FloatField("k", 0.0, o); }, R"("k":0)"},
      {[](Writer& w, Omit o) { w.FloatField("k", -0.0, o); }, R"("k":-0)"},
      {[](Writer& w, Omit o) { w.Field("k", std::span<const std::string>(), o); }, R"("k":[])"},
      {[](Writer& w, Omit o) { w.Field("k", std::map<std::string, std::string>(), o); },
       R"("k":{})"},
  };
  for (const auto& c : emptyCases) {
    for (Omit omit : {Always, OmitEmpty}) {
      std::string s;
      Writer w(s);
      w.BeginObject().Field("a", 1);
      c.write(w, omit);
      w.Field("b", 2).EndObject();
      std::string want = omit == OmitEmpty ? R"({"a":1,"b":2})"
                                           : R"({"a":1,)" + std::string(c.full) + R"(,"b":2})";
      EXPECT_EQ(s, want);
    }
  }
  // Non-empty values are written under OmitEmpty.
  std::string s;
  Writer w(s);
  w.BeginObject()
      .Field("s", std::string("x"), OmitEmpty)
      .Field("c", "y", OmitEmpty)
      .Field("i", std::int64_t{-1}, OmitEmpty)
      .Field("n", 5, OmitEmpty)
      .Field("t", true, OmitEmpty)
      .FloatField("f", 1e-7, OmitEmpty)
      .Field("l", some, OmitEmpty)
      .Field("m", someMap, OmitEmpty)
      .EndObject();
  EXPECT_EQ(s, R"({"s":"x","c":"y","i":-1,"n":5,"t":true,"f":1e-7,"l":["x","\u003cy\u003e"],)"
               R"("m":{"k":"v"}})");
}

TEST(JsonwWriter, MapKeysSortedBytewise) {
  const std::map<std::string, std::string> m{{"b", "1"}, {"a", "2"}, {"B", "3"},
                                             {"é", "4"}, {"", "5"},  {"aa", "6"}};
  std::string s;
  Writer w(s);
  w.BeginObject().Field("m", m).EndObject();
  EXPECT_EQ(s, R"({"m":{"":"5","B":"3","a":"2","aa":"6","b":"1","é":"4"}})");
}

TEST(JsonwWriter, KeysAreEscaped) {
  std::string s;
  Writer w(s);
  w.BeginObject().Field("a&b\n", "v").EndObject();
  EXPECT_EQ(s, R"({"a\u0026b\n":"v"})");
}

}  // namespace
}  // namespace hv::jsonw
