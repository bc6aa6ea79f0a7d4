// The four installers against real files in a temporary home folder: golden files from empty and
// with the agents' own content, repeated and old-path installs, removal, refused files, absent
// agents, file modes and links, and the hook command through a real shell.
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/agenthooks/agenthooks.h"
#include "internal/agenthooks/json_value.h"
#include "internal/agenthooks/settings_file.h"
#include "internal/agenthooks/test_home.h"
#include "internal/sys/test_log.h"
#include "internal/sys/test_stub.h"

namespace hv::agenthooks {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;

namespace fs = std::filesystem;

std::string settingsPath(std::string_view provider) {
  auto path = Lookup(provider)->SettingsPath();
  return path ? *path : "";
}

// The first hook command of every group under hooks.<event>.
std::vector<std::string> commands(const std::string& path, std::string_view event) {
  std::vector<std::string> out;
  auto doc = ParseJSON(slurp(path).value_or(""));
  const Value* hooks = doc ? doc->Find("hooks") : nullptr;
  const Value* groups = hooks ? hooks->Find(event) : nullptr;
  if (!groups) return out;
  for (const Value& g : groups->items) {
    const Value* list = g.Find("hooks");
    const Value* command = list && !list->items.empty() ? list->items[0].Find("command") : nullptr;
    out.push_back(command ? command->text : "<none>");
  }
  return out;
}

std::vector<std::string> tree(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    names.push_back(fs::relative(e.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

using Installers = HomeTest;

TEST_F(Installers, GoldenFilesRoundTrip) {
  struct Case {
    std::string provider;
    std::string folder;  // the agent's folder, made first ("" when the installer makes it)
    std::string input;   // testdata placed at the settings path; "" for no file
    std::string enabled;
    std::optional<std::string> disabled;  // the file after disabling; nullopt: gone
  };
  const Case cases[] = {
      {"claude", "", "", "claude_enabled.json", "{}\n"},
      {"claude", ".claude", "claude_foreign.json", "claude_foreign_enabled.json",
       testdata("claude_foreign.json")},
      {"gemini", ".gemini", "", "gemini_enabled.json", "{}\n"},
      {"gemini", ".gemini", "gemini_foreign.json", "gemini_foreign_enabled.json",
       testdata("gemini_foreign.json")},
      {"copilot", ".copilot", "", "copilot_enabled.json", std::nullopt},
      {"copilot", ".copilot", "gemini_foreign.json", "copilot_enabled.json", std::nullopt},
      {"codex", ".codex", "", "", ""},
      {"codex", ".codex", "codex_foreign.toml", "codex_foreign_enabled.toml",
       testdata("codex_foreign.toml")},
      {"codex", ".codex", "codex_tables.toml", "codex_tables_enabled.toml",
       testdata("codex_tables.toml")},
  };
  const std::string primary = "notify = [ '/opt/harvelin/hvnotify', 'notify', 'codex' ]\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider + " " + c.input);
    fs::remove_all(home(".claude"));
    fs::remove_all(home(".codex"));
    fs::remove_all(home(".copilot"));
    fs::remove_all(home(".gemini"));
    if (!c.folder.empty()) makeDir(c.folder);
    const Provider* p = Lookup(c.provider);
    const std::string path = settingsPath(c.provider);
    if (!c.input.empty()) put(path, testdata(c.input));

    // Copilot's file is ours by its name, whatever it holds.
    if (c.provider != "copilot") {
      EXPECT_FALSE(p->HooksEnabled(path));
    }
    ASSERT_FALSE(p->EnableHooks(path, kBin));
    EXPECT_EQ(slurp(path), c.enabled.empty() ? primary : testdata(c.enabled));
    EXPECT_TRUE(path.ends_with(".toml") ? validTOML(path) : validJSON(path));
    EXPECT_TRUE(p->HooksEnabled(path));

    ASSERT_FALSE(p->DisableHooks(path));
    EXPECT_EQ(slurp(path), c.disabled);
    EXPECT_FALSE(p->HooksEnabled(path));
    EXPECT_THAT(tree(ParentDir(path)),
                ::testing::Each(::testing::Not(::testing::HasSubstr(".tmp"))));
  }
}

TEST_F(Installers, EnablingAgainLeavesOneOwnGroupWithTheNewPath) {
  const std::string claude = settingsPath("claude");
  put(claude, R"({"hooks":{"Stop":[
      {"hooks":[{"type":"command","command":"say stop"}]},
      {"hooks":[{"type":"command","command":"C:/PROGRA~1/Old/hvnotify.exe notify done claude "}]},
      {"hooks":[{"type":"command","command":"other notify done gemini"}]}]}})");
  ASSERT_FALSE(Lookup("claude")->EnableHooks(claude, "/old/hvnotify"));
  ASSERT_FALSE(Lookup("claude")->EnableHooks(claude, kBin));
  EXPECT_THAT(commands(claude, "Stop"), ElementsAre("say stop", "other notify done gemini",
                                                    "/opt/harvelin/hvnotify notify done claude"));
  EXPECT_THAT(commands(claude, "Notification"),
              ElementsAre("/opt/harvelin/hvnotify notify waiting claude"));

  // Gemini also clears our groups from its legacy "Stop" event.
  const std::string gemini = settingsPath("gemini");
  put(gemini, R"({"hooks":{"Stop":[{"hooks":[{"command":"/old/hvnotify notify done gemini"}]},
                                    {"hooks":[{"command":"beep"}]}],
                           "AfterAgent":[{"hooks":[{"command":"/old/hvnotify notify done gemini"}]}]}})");
  ASSERT_FALSE(Lookup("gemini")->EnableHooks(gemini, kBin));
  EXPECT_THAT(commands(gemini, "Stop"), ElementsAre("beep"));
  EXPECT_THAT(commands(gemini, "AfterAgent"),
              ElementsAre("/opt/harvelin/hvnotify notify done gemini"));
}

TEST_F(Installers, DisablingRemovesOnlyOurGroupsAndWhatTheyLeaveEmpty) {
  const std::string path = settingsPath("claude");
  const Provider* claude = Lookup("claude");
  struct Case {
    std::string before, after;
  } cases[] = {
      {R"({"model":"x","hooks":{"Stop":[{"hooks":[{"command":"/a/hvnotify notify done claude"}]}],
           "Notification":"junk"}})",
       "{\n  \"model\": \"x\"\n}\n"},
      {R"({"hooks":{"Stop":[{"hooks":[{"command":"/a/hvnotify notify done claude"}]},{"x":1}],
           "PreToolUse":[]}})",
       "{\n  \"hooks\": {\n    \"PreToolUse\": [],\n    \"Stop\": [\n      {\n        \"x\": 1\n"
       "      }\n    ]\n  }\n}\n"},
  };
  for (const Case& c : cases) {
    put(path, c.before);
    ASSERT_FALSE(claude->DisableHooks(path));
    EXPECT_EQ(slurp(path), c.after);
  }
  // Without a "hooks" object, or without a file, nothing is written.
  put(path, R"({"hooks":[1]})");
  ASSERT_FALSE(claude->DisableHooks(path));
  EXPECT_EQ(slurp(path), R"({"hooks":[1]})");
  fs::remove(path);
  ASSERT_FALSE(claude->DisableHooks(path));
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(Installers, BlankFileCountsAsEmpty) {
  const std::string path = settingsPath("claude");
  put(path, " \n\t\r\n");
  ASSERT_FALSE(Lookup("claude")->EnableHooks(path, kBin));
  EXPECT_EQ(slurp(path), testdata("claude_enabled.json"));
}

TEST_F(Installers, RefusedFilesStayUntouched) {
  makeDir(".gemini");
  struct Case {
    std::string content;
    Errc want;
  } cases[] = {
      {"{\"hooks\": ", Errc::invalid_json}, {"{} {}", Errc::invalid_json},
      {"{\"a\":1,}", Errc::invalid_json},   {"\xEF\xBB\xBF{}", Errc::invalid_json},
      {"null", Errc::not_an_object},        {"[{\"hooks\":{}}]", Errc::not_an_object},
      {"\"text\"", Errc::not_an_object},    {"{\"model\":\"bad \xff byte\"}", Errc::invalid_json},
  };
  for (std::string_view name : {"claude", "gemini"}) {
    const Provider* p = Lookup(name);
    const std::string path = settingsPath(name);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " " + c.content);
      put(path, c.content);
      EXPECT_EQ(p->EnableHooks(path, kBin), c.want);
      EXPECT_EQ(p->DisableHooks(path), c.want);
      EXPECT_FALSE(p->HooksEnabled(path));
      EXPECT_EQ(slurp(path), c.content);
    }
  }
}

TEST_F(Installers, AbsentAgentsGetNothing) {
  ASSERT_FALSE(SetAllEnabled(false, kBin));
  EXPECT_THAT(tree(home()), IsEmpty());
  EXPECT_FALSE(AnyEnabled());

  // Only Claude's folder is made; the other agents are not installed.
  ASSERT_FALSE(SetAllEnabled(true, kBin));
  EXPECT_THAT(tree(home()), ElementsAre(".claude", ".claude/settings.json"));
  EXPECT_TRUE(AnyEnabled());
  ASSERT_FALSE(SetAllEnabled(false, kBin));
  EXPECT_FALSE(AnyEnabled());
}

TEST_F(Installers, EveryProviderIsTriedAndTheFirstErrorReturned) {
  for (const char* d : {".claude", ".codex", ".copilot", ".gemini"}) makeDir(d);
  put(settingsPath("claude"), "{");
  put(settingsPath("codex"), "notify = [\n  \"x\",\n]\n");
  EXPECT_EQ(SetAllEnabled(true, kBin), Errc::invalid_json);
  EXPECT_FALSE(Lookup("claude")->HooksEnabled(settingsPath("claude")));
  EXPECT_FALSE(Lookup("codex")->HooksEnabled(settingsPath("codex")));
  EXPECT_TRUE(Lookup("copilot")->HooksEnabled(settingsPath("copilot")));
  EXPECT_TRUE(Lookup("gemini")->HooksEnabled(settingsPath("gemini")));
  EXPECT_TRUE(AnyEnabled());

  put(settingsPath("claude"), "{}");
  sys::testing::LogCapture log;
  EXPECT_EQ(SetAllEnabled(true, kBin), Errc::multi_line_notify);
  EXPECT_EQ(slurp(settingsPath("codex")), "notify = [\n  \"x\",\n]\n");
  EXPECT_THAT(log.text(),
              ::testing::HasSubstr("agenthooks: " + settingsPath("codex") +
                                   " left unchanged: codex notify setting spans several lines"));
  EXPECT_EQ(SetAllEnabled(false, kBin), boost::system::error_code());
  EXPECT_FALSE(AnyEnabled());
}

TEST_F(Installers, KeepsTheFileModeAndLinks) {
  const std::string path = settingsPath("claude");
  put(path, R"({"env":{"API_KEY":"secret"}})");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_FALSE(Lookup("claude")->EnableHooks(path, kBin));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A settings file linked (relatively, through two links) into a dotfiles folder stays linked.
  const std::string target = home("dotfiles/claude.json");
  put(target, "{\"model\":\"x\"}");
  fs::remove(path);
  fs::create_symlink("../dotfiles/link.json", path);
  fs::create_symlink("claude.json", home("dotfiles/link.json"));
  ASSERT_FALSE(Lookup("claude")->EnableHooks(path, kBin));
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_TRUE(fs::is_symlink(home("dotfiles/link.json")));
  EXPECT_THAT(commands(target, "Stop"), ElementsAre("/opt/harvelin/hvnotify notify done claude"));
  ASSERT_FALSE(Lookup("claude")->DisableHooks(path));
  EXPECT_EQ(slurp(target), "{\n  \"model\": \"x\"\n}\n");
}

TEST_F(Installers, ConcurrentWritersNeverLoseTheFile) {
  makeDir(".gemini");
  const std::string path = settingsPath("gemini");
  put(path, testdata("gemini_foreign.json"));
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 10; ++i) {
        SetAllEnabled(i % 3 != 2, "/opt/v" + std::to_string(t) + "/hvnotify");
      }
    });
  }
  for (auto& w : writers) w.join();
  ASSERT_FALSE(SetAllEnabled(false, kBin));
  EXPECT_EQ(slurp(path), testdata("gemini_foreign.json"));
  EXPECT_THAT(tree(home(".gemini")), ElementsAre("settings.json"));
}

TEST(HookCommand, RunsTheProgramThroughAShellWhateverItsPath) {
  EXPECT_EQ(hookCommand(kBin, "done", "claude"), "/opt/harvelin/hvnotify notify done claude");
  EXPECT_EQ(hookCommand("/opt/my apps/hvnotify", "waiting", "gemini"),
            "'/opt/my apps/hvnotify' notify waiting gemini");
  sys::testing::TempDir dir;
  for (std::string folder : {"with space", "it's", "$HOME", "`id`", "a;b&c|d", "back\\slash",
                             "tab\there", "star*?[x]", "new\nline", "\"quoted\""}) {
    SCOPED_TRACE(folder);
    fs::create_directories(dir / folder);
    const std::string record = dir / "record";
    fs::remove(record);
    sys::testing::WriteRecordingStub(dir / folder + "/hvnotify", record);
    const std::string command = hookCommand(dir / folder + "/hvnotify", "done", "claude");
    std::string sh = "sh -c '";
    for (char c : command) sh += c == '\'' ? std::string("'\\''") : std::string(1, c);
    ASSERT_EQ(std::system((sh + "'").c_str()), 0);
    EXPECT_EQ(slurp(record), "notify\ndone\nclaude\n--\n");
  }
}

}  // namespace
}  // namespace hv::agenthooks
