// Codex's notify line: the edits of a config.toml body, and program paths that TOML and JSON
// must carry unharmed (checked with python3's tomllib, as Codex's own TOML reader stands in).
#include "internal/agenthooks/codex_toml.h"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "internal/agenthooks/errors.h"
#include "internal/agenthooks/test_home.h"

namespace hv::agenthooks {
namespace {

using namespace testing;

const std::string kPrimary = "notify = [ '/opt/harvelin/hvnotify', 'notify', 'codex' ]";
const std::string kChain = R"("--previous-notify", '["/opt/harvelin/hvnotify","notify","codex"]')";

TEST(CodexConfig, EnableAndDisableEditOnlyTheNotifyLine) {
  struct Case {
    std::string what, before, enabled;
    std::optional<std::string> disabled;  // nullopt: disabling leaves the file alone
  } cases[] = {
      {"no file", "", kPrimary + "\n", ""},
      {"no final line break", "model = \"o3\"", "model = \"o3\"\n" + kPrimary + "\n",
       "model = \"o3\"\n"},
      {"above the first table", "a = 1\n# notify = old\nnotify_sound = 2\n  [tui]\nb = 2\n",
       "a = 1\n# notify = old\nnotify_sound = 2\n" + kPrimary + "\n  [tui]\nb = 2\n",
       "a = 1\n# notify = old\nnotify_sound = 2\n  [tui]\nb = 2\n"},
      {"only our line", kPrimary + "\n\n", kPrimary + "\n\n", ""},
      {"our line with an old path", "x = 1\n  notify=['/old/hvnotify','notify','codex']\ny = 2\n",
       "x = 1\n" + kPrimary + "\ny = 2\n", "x = 1\ny = 2\n"},
      {"only the top-level line", kPrimary + "\n[t]\nnotify = ['/b', 'notify', 'codex']\n",
       kPrimary + "\n[t]\nnotify = ['/b', 'notify', 'codex']\n",
       "[t]\nnotify = ['/b', 'notify', 'codex']\n"},
      {"a profile's own setting", "model = 1\n[profiles.x]\nnotify = [\"beep\"]\n",
       "model = 1\n" + kPrimary + "\n[profiles.x]\nnotify = [\"beep\"]\n",
       "model = 1\n[profiles.x]\nnotify = [\"beep\"]\n"},
      {"a profile beside another program",
       "notify = [\"say\"]\n[profiles.x]\nnotify = [\"beep\"]\n",
       "notify = [ \"say\", " + kChain + " ]\n[profiles.x]\nnotify = [\"beep\"]\n",
       "notify = [ \"say\" ]\n[profiles.x]\nnotify = [\"beep\"]\n"},
      {"another program", "notify = [\"say\", \"-v\", \"Anna\"] # voice\n[t]\n",
       "notify = [ \"say\", \"-v\", \"Anna\", " + kChain + " ]\n[t]\n",
       "notify = [ \"say\", \"-v\", \"Anna\" ]\n[t]\n"},
      {"our old chain", R"(notify = [ "say", "--previous-notify", '["/old","notify","codex"]' ])",
       "notify = [ \"say\", " + kChain + " ]", "notify = [ \"say\" ]"},
      {"an empty list", "notify = []\n", kPrimary + "\n", ""},
      {"a bracket in a comment", "notify = [\"say\"] # see ]\n",
       "notify = [ \"say\", " + kChain + " ]\n", "notify = [ \"say\" ]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto enabled = codexEnabledBody(c.before, kBin);
    ASSERT_TRUE(enabled);
    EXPECT_EQ(*enabled, c.enabled);
    EXPECT_EQ(codexBodyEnabled(*enabled), c.disabled.has_value());
    auto disabled = codexDisabledBody(*enabled);
    ASSERT_TRUE(disabled);
    EXPECT_EQ(*disabled, c.disabled);
    // Enabling a second time changes nothing.
    EXPECT_EQ(codexEnabledBody(*enabled, kBin).value(), *enabled);
  }
}

TEST(CodexConfig, DisableLeavesOtherProgramsAlone) {
  for (const std::string& body :
       std::vector<std::string>{"", "model = 1\n", "notify = [\"say\"]\n",
                                "notify = [\n  \"say\",\n]\n" + kPrimary + "\n"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(codexDisabledBody(body).value(), std::nullopt);
    EXPECT_FALSE(codexBodyEnabled(body));
  }
}

TEST(CodexConfig, LinesAnEditWouldBreakAreRefused) {
  for (const std::string& body : std::vector<std::string>{
           "notify = [\n  \"say\",\n]\n", "notify = [ \"say\", '''x\ny''' ]\n",
           "notify = \"\"\"\nsay\n\"\"\"\n", "notify = [ \"a\\\"]\" ,\n\"b\" ]\n",
           kPrimary + "\nnotify = [\n]\n"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(codexEnabledBody(body, kBin).error(), Errc::multi_line_notify);
  }
  EXPECT_EQ(codexDisabledBody(kPrimary + "\nnotify = [\n]\n").error(), Errc::multi_line_notify);
  // A value that is no list cannot carry our program: enabling fails rather than doing nothing.
  for (std::string body : {"notify = \"say [x]\"\n", "notify = \"say\"\n", "notify = 3\n"}) {
    EXPECT_EQ(codexEnabledBody(body, kBin).error(), Errc::malformed_notify) << body;
  }
  // Not one array on the line, or a list holding our chain's marker that is not our chain (what
  // follows the marker would be lost).
  for (std::string body :
       {"notify = x [ 'a' ]\n", "notify = [ 'a' ] [ 'b' ]\n", R"(notify=]["","--previous-notify"])",
        "notify = [ 'a' ] 'b'\n", R"(notify = [ "a", "--previous-notify", "b" ])"}) {
    EXPECT_EQ(codexEnabledBody(body, kBin).error(), Errc::malformed_notify) << body;
  }
  // A file that ends inside a value: a line added at its end would be part of it.
  for (std::string body : {"notify=[]\nt[", "notify=[]\n'''", "x = \"\"\"\n"}) {
    EXPECT_EQ(codexEnabledBody(body, kBin).error(), Errc::unclosed_value) << body;
  }
  for (std::string line : {R"(notify = [ "a]", '[b' ] # [)", R"(notify = [ '''x''', "y\"" ])",
                           "notify = [ [ 'a' ], [] ]"}) {
    EXPECT_FALSE(codexSpansLines(line)) << line;
  }
}

// What tomllib reads from the file, as JSON: `v` as the code given sets it from the document `d`.
std::string tomlRead(const std::string& path, const std::string& select) {
  std::string out = path + ".out";
  std::string code = "import json,sys,tomllib; d=tomllib.load(open(sys.argv[1],\"rb\")); " +
                     select + "; open(sys.argv[1]+\".out\",\"w\").write(json.dumps(v))";
  return python(code, path) ? slurp(out).value_or("") : "<invalid TOML>";
}
std::string notifyList(const std::string& path) {
  return tomlRead(path, "v=d[\"notify\"]");
}
std::string allButNotify(const std::string& path) {
  return tomlRead(path, "d.pop(\"notify\",None); v=d");
}

// Lines a person's hand leaves: strings holding quotes, backticks, brackets, commas, our marker
// or our words; other keys' multi-line strings and arrays with lines that look like keys or
// tables. Every other key keeps its value, and disabling gives their list back.
TEST(CodexConfig, OddFilesKeepTheirValuesAndGetTheirListBack) {
  sys::testing::TempDir dir;
  const std::string path = dir / "config.toml";
  struct Case {
    std::string body;
    std::vector<std::string> theirs;  // their notify list; empty: none, ours is added
  } cases[] = {
      {R"(notify = [ "say", "a,\"b", 'c"`d`' ])", {"say", "a,\"b", "c\"`d`"}},
      {R"(notify = [ "a", "b, --previous-notify" ])", {"a", "b, --previous-notify"}},
      {R"(notify = [ "say", "'notify' 'codex'" ])", {"say", "'notify' 'codex'"}},
      {R"(notify = [ "x, --previous-notify", ',"notify","codex"' ])",
       {"x, --previous-notify", R"(,"notify","codex")"}},
      {"notify=['a',]  # [x]", {"a"}},
      {"text = \"\"\"\nnotify = [\"in a string\"]\n[not a table]\n\"\"\"\nn = 1\n", {}},
      {"list = [\n  [1, 2],\n  [3],\n]\n[t]\nk = 'v'\n", {}},
      {"s = '''\n''''' # the string ends with two quotes of its own\n[t]\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    put(path, c.body);
    const std::string others = allButNotify(path);
    ASSERT_NE(others, "<invalid TOML>");
    auto enabled = codexEnabledBody(c.body, kBin);
    ASSERT_TRUE(enabled);
    put(path, *enabled);
    EXPECT_EQ(allButNotify(path), others);
    auto list = boost::json::parse(notifyList(path)).as_array();
    ASSERT_EQ(list.size(), c.theirs.empty() ? 3u : c.theirs.size() + 2);
    for (std::size_t i = 0; i < c.theirs.size(); ++i) EXPECT_EQ(list[i], c.theirs[i].c_str());
    EXPECT_EQ(codexEnabledBody(*enabled, kBin).value(), *enabled);

    put(path, codexDisabledBody(*enabled).value().value());
    EXPECT_EQ(allButNotify(path), others);
    if (c.theirs.empty()) continue;
    boost::json::array back;
    for (const std::string& e : c.theirs) back.emplace_back(e.c_str());
    EXPECT_EQ(boost::json::parse(notifyList(path)), back);
  }
}

TEST(CodexConfig, AnyProgramPathStaysValidTOMLAndJSON) {
  sys::testing::TempDir dir;
  const std::string path = dir / "config.toml";
  for (std::string bin :
       {"/opt/it's/hvnotify", R"(C:\Program Files\hv\hvnotify.exe)", "/opt/\"q\"/<x>&/hvnotify",
        "/opt/del\x7f/tab\t/nl\n/hvnotify", "/opt/日本/hvnotify"}) {
    SCOPED_TRACE(bin);
    const boost::json::value ours = boost::json::array{bin.c_str(), "notify", "codex"};
    put(path, codexEnabledBody("", bin).value());
    EXPECT_EQ(boost::json::parse(notifyList(path)), ours);

    put(path, codexEnabledBody("notify = [ 'say' ]\n", bin).value());
    auto chained = boost::json::parse(notifyList(path));
    ASSERT_TRUE(chained.is_array());
    ASSERT_EQ(chained.as_array().size(), 3u);
    EXPECT_EQ(boost::json::parse(chained.as_array()[2].as_string()), ours);
    EXPECT_EQ(codexDisabledBody(slurp(path).value()).value(), "notify = [ 'say' ]\n");
  }
}

}  // namespace
}  // namespace hv::agenthooks
