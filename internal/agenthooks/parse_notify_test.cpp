// What each agent's hook payload becomes: the payload tables of the four agents, and Claude's
// transcript fallback on real files.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "internal/agenthooks/providers.h"
#include "internal/agenthooks/test_home.h"

namespace hv::agenthooks {
namespace {

using namespace std::chrono_literals;
using namespace testing;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct Case {
  std::string what;
  std::vector<std::string> args;
  std::string input;
  Notification want;
};

void check(const Provider& p, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(p.ParseNotify(c.args, c.input), c.want) << p.Name() << ": " << c.what;
  }
}

const std::string k200 = repeat("0123456789", 20);
const std::string k180 = k200.substr(0, 180) + "…";

TEST(ParseNotify, Claude) {
  const std::string permission = "Claude needs your permission to use Bash";
  check(*makeClaude(TranscriptTimings{1ms}),
        {
            {"permission prompt",
             {"waiting", "claude"},
             R"({"message":")" + permission + R"(","notification_type":"permission_prompt"})",
             {"waiting", permission}},
            {"idle prompt",
             {"waiting", "claude"},
             R"({"message":"x","notification_type":"idle_prompt"})",
             {}},
            {"waiting for input in any case",
             {"claude", "waiting"},
             R"({"message":"Claude is WAITING For Your Input"})",
             {}},
            {"done is never dropped",
             {"done"},
             R"({"message":"waiting for your input","notification_type":"idle_prompt"})",
             {"done", "waiting for your input"}},
            {"a long message stays whole",
             {"done", "claude"},
             R"({"message":")" + repeat(k200, 3) + "\"}",
             {"done", repeat(k200, 3)}},
            {"no transcript: the folder",
             {"done", "claude"},
             R"({"cwd":"/work/app","transcript_path":"/nonexistent/t.jsonl"})",
             {"done", "/work/app"}},
            {"not JSON", {"done", "claude"}, "not json", {"done", ""}},
            {"members of other types", {"done"}, R"({"message":5,"cwd":["x"]})", {"done", ""}},
            {"only the agent's name", {"claude"}, R"({"message":"m"})", {}},
            {"no arguments", {}, R"({"message":"m"})", {}},
            {"empty words", {"", "claude", ""}, R"({"message":"m"})", {}},
        });
}

TEST(ParseNotify, Codex) {
  const std::string turn = R"({"type":"agent-turn-complete","last-assistant-message":)";
  check(codexProvider(),
        {
            {"empty answer: the folder",
             {"notify", "codex", turn + R"("","cwd":"/w"})"},
             "",
             {"done", "/w"}},
            {"the answer, shortened", {"codex", turn + "\"" + k200 + "\"}"}, "", {"done", k180}},
            {"the event word is always done",
             {"waiting", " " + turn + R"("ok"})"},
             "",
             {"done", "ok"}},
            {"another type", {"codex", R"({"type":"approval-requested","cwd":"/w"})"}, "", {}},
            {"only the last object counts",
             {turn + R"("first"})", R"({"type":"other"})", "tail"},
             "",
             {}},
            {"no payload", {"notify", "codex"}, turn + R"("stdin is not read"})", {}},
        });
}

TEST(ParseNotify, Copilot) {
  check(copilotProvider(),
        {
            {"permission prompt",
             {"waiting", "copilot"},
             R"({"message":"Allow tool?","notification_type":"permission_prompt"})",
             {"waiting", "Allow tool?"}},
            {"elicitation",
             {"notify", "waiting", "copilot"},
             R"({"notification_type":"elicitation_dialog","cwd":"/w"})",
             {"waiting", "/w"}},
            {"other prompts", {"waiting"}, R"({"message":"m","notification_type":"idle"})", {}},
            {"done, shortened",
             {"notify", "done", "copilot"},
             R"({"message":")" + k200 + "\"}",
             {"done", k180}},
            {"done without payload", {"done"}, "", {"done", ""}},
            {"only the agent's name", {"notify", "copilot"}, R"({"message":"m"})", {}},
        });
}

TEST(ParseNotify, Gemini) {
  const std::string accents = repeat("é", 181);
  check(geminiProvider(), {
                              {"not JSON", {"done", "gemini"}, "{oops", {"done", ""}},
                              {"the message",
                               {"waiting", "gemini"},
                               R"({"message":"Approve?","notification_type":"ToolPermission"})",
                               {"waiting", "Approve?"}},
                              {"the folder", {"done"}, R"({"cwd":"/w"})", {"done", "/w"}},
                              {"cut at characters, not bytes",
                               {"done"},
                               R"({"message":")" + accents + "\"}",
                               {"done", repeat("é", 180) + "…"}},
                              {"only the agent's name", {"gemini"}, R"({"message":"m"})", {}},
                          });
}

class Transcript : public ::testing::Test {
 protected:
  std::string line(std::string_view type, std::string_view role, std::string_view content) {
    return R"({"type":")" + std::string(type) + R"(","message":{"role":")" + std::string(role) +
           R"(","content":)" + std::string(content) + "}}\n";
  }
  Notification done(TranscriptTimings timings = {1ms}) {
    const std::vector<std::string> args{"done", "claude"};
    return makeClaude(timings)->ParseNotify(
        args, R"({"message":"","cwd":"/w","transcript_path":")" + path_ + "\"}");
  }
  sys::testing::TempDir dir_;
  const std::string path_ = dir_ / "t.jsonl";
};

TEST_F(Transcript, TheLastAnswerIsShown) {
  const std::string tool = R"({"type":"tool_use","name":"Bash","text":"not this"})";
  struct Case {
    std::string what, content, want;
  } cases[] = {
      {"text after a tool item, then a user line whose content is a string",
       line("assistant", "assistant",
            "[" + tool + R"(,{"type":"text","text":"  The answer. \n"}])") +
           line("user", "user", R"("thanks")") + "\n",
       "The answer."},
      {"a later assistant line without text is passed over",
       line("assistant", "assistant", R"([{"type":"text","text":"earlier"}])") +
           line("assistant", "assistant", "[" + tool + R"(,{"type":"text","text":"  "}])") +
           "garbage\n" + line("assistant", "assistant", R"("a string")"),
       "earlier"},
      {"the role alone marks an answer",
       line("message", "assistant", R"([{"type":"text","text":"by role"}])") +
           line("user", "user", R"([{"type":"text","text":"question"}])"),
       "by role"},
      {"a long answer is shortened",
       line("assistant", "assistant", R"([{"type":"text","text":")" + k200 + k200 + "\"}]"),
       k200.substr(0, 180) + "…"},
      {"no answer: the folder", line("user", "user", R"([{"type":"text","text":"q"}])"), "/w"},
      {"empty file: the folder", "", "/w"},
  };
  for (const Case& c : cases) {
    put(path_, c.content);
    EXPECT_EQ(done(), (Notification{"done", c.want})) << c.what;
  }
}

TEST_F(Transcript, ALongTranscriptIsReadFromItsEnd) {
  // Answers and lines far longer than one read from the end, and many lines after the answer.
  const std::string longAnswer = repeat("a", 300000);
  std::string content =
      line("assistant", "assistant", R"([{"type":"text","text":"old"}])") +
      line("assistant", "assistant", R"([{"type":"text","text":")" + longAnswer + "\"}]");
  for (int i = 0; i < 20000; ++i) content += line("user", "user", R"("tool output line")");
  put(path_, content);
  EXPECT_EQ(done(), (Notification{"done", longAnswer.substr(0, 180) + "…"}));
}

TEST_F(Transcript, WaitsWhileTheAgentStillWrites) {
  put(path_, line("assistant", "assistant", R"([{"type":"text","text":"previous turn"}])"));
  std::thread agent([&] {
    std::this_thread::sleep_for(50ms);
    std::ofstream(path_, std::ios::app)
        << line("assistant", "assistant", R"([{"type":"text","text":"this turn"}])");
  });
  EXPECT_EQ(done({300ms}), (Notification{"done", "this turn"}));
  agent.join();
}

}  // namespace
}  // namespace hv::agenthooks
