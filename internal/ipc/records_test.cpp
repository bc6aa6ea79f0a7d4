#include "internal/ipc/records.h"

#include <gtest/gtest.h>

namespace hv::ipc {
namespace {

TEST(Records, RequestKeepsKeyOrderAndOmitsEmpty) {
  Request minimal{.op = "hello", .token = ""};
  EXPECT_EQ(Encode(minimal), R"({"op":"hello","token":""})");

  Request full{.op = "attach",
               .token = "kx-1",
               .id = "ab",
               .shell = "bash",
               .proxy = "p",
               .cols = 120,
               .rows = 30,
               .events = true,
               .argv = {"a"},
               .cmdLine = "bash -i",
               .cwd = "/tmp",
               .env = {"A=1", "B=<&>"},
               .agent = "claude",
               .event = "stop",
               .text = "done",
               .app = "vim"};
  EXPECT_EQ(Encode(full),
            R"({"op":"attach","token":"kx-1","id":"ab","shell":"bash","proxy":"p","cols":120,)"
            R"("rows":30,"events":true,"argv":["a"],"cmdLine":"bash -i","cwd":"/tmp",)"
            R"("env":["A=1","B=\u003c\u0026\u003e"],"agent":"claude","event":"stop",)"
            R"("text":"done","app":"vim"})");
}

TEST(Records, ResponseAndSessionInfoShapes) {
  struct Case {
    Response r;
    std::string_view json;
  } cases[] = {
      {Response{.ok = true}, R"({"ok":true})"},
      {Response{.error = "unauthorized"}, R"({"ok":false,"error":"unauthorized"})"},
      {Response{.ok = true, .protoVersion = 1, .binHash = "ff"},
       R"({"ok":true,"protoVersion":1,"binHash":"ff"})"},
      {Response{.error = "session no longer exists", .gone = true},
       R"({"ok":false,"error":"session no longer exists","gone":true})"},
      {Response{.ok = true, .id = "abc", .resumed = true},
       R"({"ok":true,"id":"abc","resumed":true})"},
      {Response{.ok = true,
                .sessions = {{.id = "a", .shell = "bash"},
                             {.id = "b",
                              .shell = "zsh",
                              .attached = true,
                              .ageSecs = 5,
                              .idleSecs = 2,
                              .foregroundApp = "claude",
                              .fgPid = 42}}},
       R"({"ok":true,"sessions":[{"id":"a","shell":"bash","attached":false,"ageSecs":0,)"
       R"("idleSecs":0},{"id":"b","shell":"zsh","attached":true,"ageSecs":5,"idleSecs":2,)"
       R"("foregroundApp":"claude","fgPid":42}]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.r), c.json);
    auto back = Decode<Response>(c.json);
    ASSERT_TRUE(back) << c.json;
    EXPECT_EQ(Encode(*back), c.json);
  }
}

TEST(Records, SessionEventShapes) {
  EXPECT_EQ(Encode(SessionEvent{.type = "foreground"}), R"({"type":"foreground"})");
  EXPECT_EQ(Encode(SessionEvent{.type = "agent",
                                .agent = "claude",
                                .event = "stop",
                                .text = "done",
                                .session = "s1",
                                .replay = true,
                                .attached = true}),
            R"({"type":"agent","agent":"claude","event":"stop","text":"done","session":"s1",)"
            R"("replay":true,"attached":true})");
}

TEST(Records, DecodeIgnoresUnknownKeysAndNull) {
  auto r = Decode<Request>(
      R"({"op":"attach","token":"t","future":{"x":[1,2]},"id":null,"cols":80,"env":["A=1"]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->op, "attach");
  EXPECT_EQ(r->id, "");
  EXPECT_EQ(r->cols, 80);
  EXPECT_EQ(r->env, std::vector<std::string>{"A=1"});
}

TEST(Records, DecodeRefusesWrongTypes) {
  const char* bad[] = {
      R"({"op":1})",
      R"({"cols":"x"})",
      R"({"cols":1.5})",
      R"({"cols":2147483648})",
      R"({"rows":-2147483649})",
      R"({"events":"true"})",
      R"({"env":"A=1"})",
      R"({"env":["A=1",2]})",
      R"(["op"])",
      R"("hello")",
      R"({"op":"hello")",
      R"({"op":"hello"} x)",
      "",
  };
  for (const char* json : bad) EXPECT_FALSE(Decode<Request>(json)) << json;
  EXPECT_FALSE(Decode<Response>(R"({"ok":true,"sessions":[{"id":5}]})"));
  EXPECT_FALSE(Decode<Response>(R"({"ok":true,"sessions":{}})"));
}

TEST(Records, NegativeSizesDecode) {
  auto r = Decode<Request>(R"({"op":"attach","cols":0,"rows":-5})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rows, -5);
}

}  // namespace
}  // namespace hv::ipc
