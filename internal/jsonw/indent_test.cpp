#include "internal/jsonw/indent.h"

#include <gtest/gtest.h>

namespace hv::jsonw {
namespace {

TEST(IndentJSON, LaysOutLikeMarshalIndent) {
  struct Case {
    std::string_view compact;
    std::string_view want;
  };
  const Case cases[] = {
      {"{}", "{}"},
      {"[]", "[]"},
      {R"("a")", R"("a")"},
      {R"({"a":[1,{"b":"x,y:{}\"]\\"}],"c":{},"d":[],"e":null})",
       "{\n"
       "  \"a\": [\n"
       "    1,\n"
       "    {\n"
       "      \"b\": \"x,y:{}\\\"]\\\\\"\n"
       "    }\n"
       "  ],\n"
       "  \"c\": {},\n"
       "  \"d\": [],\n"
       "  \"e\": null\n"
       "}"},
  };
  for (const auto& c : cases) EXPECT_EQ(IndentJSON(c.compact, "  "), c.want) << c.compact;
}

TEST(CompactJSON, DropsWhiteSpaceBetweenTokensOnly) {
  EXPECT_EQ(CompactJSON(" {\n  \"a b\" : [ 1 ,\t\"x \\\" y\" ],\r\n \"c\": { } }\n"),
            R"({"a b":[1,"x \" y"],"c":{}})");
  EXPECT_EQ(CompactJSON(R"("\\")"), R"("\\")");
  EXPECT_EQ(CompactJSON(" null "), "null");
}

}  // namespace
}  // namespace hv::jsonw
