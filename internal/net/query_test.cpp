#include "internal/net/query.h"

#include <gtest/gtest.h>

namespace hv::net {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(ParseQuery, ReadsLikeGoAndSkipsOnlyMalformedPairs) {
  struct Case {
    std::string raw;
    Pairs want;
  } cases[] = {
      {"", {}},
      {"a=1&b=two+words&c=%41%2b", {{"a", "1"}, {"b", "two words"}, {"c", "A+"}}},
      {"x=%zz&token=T&cols=80", {{"token", "T"}, {"cols", "80"}}},
      {"a=%4&b=%&c=3", {{"c", "3"}}},
      {"k%zz=1&flag&=v&&d=", {{"flag", ""}, {"", "v"}, {"d", ""}}},
      {"a;b=1&c=2&d=3;4", {{"c", "2"}}},
      {"dup=1&dup=2", {{"dup", "1"}, {"dup", "2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseQuery(c.raw), c.want) << c.raw;
  EXPECT_EQ(QueryValue(ParseQuery("dup=1&dup=2"), "dup"), "1");
  EXPECT_EQ(QueryValue(ParseQuery("a=1"), "b"), "");
}

TEST(QueryEscape, RoundTripsThroughParseQuery) {
  const std::string odd = "id &=/?#%+~é\x01";
  EXPECT_EQ(QueryEscape(odd), "id+%26%3D%2F%3F%23%25%2B~%C3%A9%01");
  EXPECT_EQ(ParseQuery("k=" + QueryEscape(odd)), (Pairs{{"k", odd}}));
}

}  // namespace
}  // namespace hv::net
