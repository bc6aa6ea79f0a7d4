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

}  // namespace
}  // namespace hv::jsonw
