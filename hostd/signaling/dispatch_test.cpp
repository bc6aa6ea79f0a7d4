#include "hostd/signaling/dispatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json/parse.hpp>

#include "hostd/daemon/test_daemon.h"
#include "internal/co/coro.h"
#include "internal/conapi/test_tmux.h"
#include "internal/files/test_tree.h"
#include "internal/sessmeta/sessmeta.h"
#include "internal/sys/test_log.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SignalMsg, EnvelopeDecodesAsGoFillsAStruct) {
  struct Case {
    std::string text;
    std::optional<std::pair<std::string, std::string>> want;  // type, reqId
  } cases[] = {
      {R"({"type":"kill","reqId":"1","payload":{"sessionId":""}})", {{"kill", "1"}}},
      {R"({"TYPE":"fs-list","ReqID":"2","extra":[1]})", {{"fs-list", "2"}}},
      {R"({"type":"offer","reqId":null})", {{"offer", ""}}},
      {R"({"type":5,"reqId":"3"})", std::nullopt},
      {R"({"type":"offer","reqId":3})", std::nullopt},
      {R"(["offer"])", std::nullopt},
      {"not json", std::nullopt},
      {R"({"type":"offer")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = decodeSigMsg(c.text);
    ASSERT_EQ(m.has_value(), c.want.has_value()) << c.text;
    if (m) EXPECT_EQ(std::pair(m->type, m->reqId), *c.want) << c.text;
  }
  EXPECT_FALSE(plausibleSigType("abc"));
  EXPECT_TRUE(plausibleSigType("kill"));
  EXPECT_TRUE(plausibleSigType("console-preview"));  // 15
  EXPECT_FALSE(plausibleSigType("console-previews"));
}

TEST(SignalMsg, PayloadMembersOfAnotherTypeStayEmpty) {
  auto p = [](std::string_view s) { return json::parse(s); };
  EXPECT_EQ(decodeOfferArgs(p(R"({"candidates":["192.0.2.1:5",7,null]})")).candidates,
            (std::vector<std::string>{"192.0.2.1:5", "", ""}));
  EXPECT_TRUE(decodeOfferArgs(p(R"({"candidates":"192.0.2.1:5"})")).candidates.empty());
  FolderOpArgs f = decodeFolderOpArgs(p(R"({"root":"computer","rel":5,"Name":"n","path":null})"));
  EXPECT_EQ(f.root, "computer");
  EXPECT_EQ(f.rel, "");
  EXPECT_EQ(f.name, "n");
  EXPECT_EQ(decodeKillArgs(p(R"("s1")")).sessionId, "");
  EXPECT_EQ(decodeKillArgs(p(R"({"sessionId":"s1"})")).sessionId, "s1");
  EXPECT_FALSE(decodeAgentNotifyArgs(p(R"({"on":"yes"})")).on);
  EXPECT_TRUE(decodeAgentNotifyArgs(p(R"({"on":true})")).on);
  EXPECT_EQ(decodeFilesRootsArgs(json::value()).session, "");
}

TEST(SignalMsg, AnswerEnvelope) {
  EXPECT_EQ(encodeAnswer("7", R"({"a":1})"), R"({"type":"answer","reqId":"7","payload":{"a":1}})");
  EXPECT_EQ(encodeAnswer("<8>", ""), R"({"type":"answer","reqId":"\u003c8\u003e"})");
  EXPECT_EQ(goList({}), "[]");
  EXPECT_EQ(goList({"a:1", "[::1]:2"}), "[a:1 [::1]:2]");
  EXPECT_EQ(goList({"6.6.6.6:1\n2026/01/01 00:00:00 FORGED", "a b", "\"", ""}),
            R"(["6.6.6.6:1\n2026/01/01 00:00:00 FORGED" "a b" "\"" ])");
}

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    fs::create_directories(tree_.drive + "/work/old");
    files::testing::TestTree::Write(tree_.drive + "/work/notes.txt", "notes");
    services_.token = "kx-token";
    services_.sessiondAddr = daemon_.address();
    services_.pool = pool_.get_executor();
    services_.files =
        std::make_shared<files::Service>(pool_.get_executor(), tree_.ServiceOptions());
    services_.offer =
        [this](std::vector<std::string> c) -> asio::awaitable<std::vector<std::string>> {
      offered_ = c;
      co_return std::vector<std::string>{"192.0.2.9:41800", "[2001:db8::9]:41800"};
    };
    services_.notifyBin = "/opt/harvelin/hvnotify";
  }

  // The answer's payload for `text`, "<none>" when no answer is sent.
  std::string ask(const std::string& text) {
    auto m = decodeSigMsg(text);
    if (!m) return "<undecodable>";
    auto a = co::RunBlocking(io_, dispatchSignal(services_, *m));
    return a ? *a : "<none>";
  }

  files::testing::TestTree tree_;
  conapi::testing::TmuxServers tmux_;  // none but the test's own
  sys::testing::LogCapture log_;
  testing::FakeDaemon daemon_{[](const ipc::Request&) { return ipc::Response{.ok = true}; }};
  asio::io_context io_;
  asio::thread_pool pool_{2};
  SignalServices services_;
  std::vector<std::string> offered_;
};

TEST_F(DispatchTest, EveryTypeAnswersWithItsShape) {
  const std::string work = tree_.drive + "/work";
  struct Case {
    std::string request;
    std::string want;  // the payload, or a prefix of it ending in "…"
  } cases[] = {
      {R"({"type":"offer","reqId":"1","payload":{"candidates":["10.0.0.5:6000"]}})",
       R"({"candidates":["192.0.2.9:41800","[2001:db8::9]:41800"]})"},
      {R"({"type":"fs-list","reqId":"2","payload":{"root":"computer","rel":"C:/work"}})",
       R"({"path":"C:\\work","parent":"C:\\","entries":[{"name":"old","dir":true,)"},
      {R"({"type":"fs-list","reqId":"3","payload":{"path":")" + work + R"("}})",
       R"({"path":")" + work + R"(","parent":")" + tree_.drive + R"(","entries":[{"name":"old",)"},
      {R"({"type":"fs-stat","reqId":"4","payload":{"root":"computer","rel":"C:/work/notes.txt"}})",
       R"({"name":"notes.txt","dir":false,"size":5,)"},
      {R"({"type":"fs-stat","reqId":"5","payload":{"root":"computer","rel":"C:/nope"}})",
       R"({"error":"not_found: )"},
      {R"({"type":"fs-mkdir","reqId":"6","payload":{"root":"computer","rel":"C:/work","name":"new"}})",
       R"({"path":"C:\\work\\new","parent":"C:\\work","entries":[]})"},
      {R"({"type":"fs-mkdir","reqId":"7","payload":{"root":"computer","rel":"C:/work","name":"../x"}})",
       R"({"error":"bad_req: )"},
      {R"({"type":"fs-mkdir","reqId":"8","payload":{"path":")" + work + R"(","name":"a/b"}})",
       R"({"error":"bad name"})"},
      {R"({"type":"fs-rename","reqId":"9","payload":{"root":"computer","rel":"C:/work/old","name":"older"}})",
       R"({"path":"C:\\work","parent":"C:\\","entries":[{"name":"new","dir":true,)"},
      {R"({"type":"fs-delete","reqId":"10","payload":{"root":"computer","rel":"C:/work/older"}})",
       R"({"path":"C:\\work","parent":"C:\\","entries":[{"name":"new","dir":true,)"},
      {R"({"type":"files-roots","reqId":"11","payload":{"session":"unsaved"}})",
       R"({"roots":[{"id":"computer","name":"Computer","path":"","kind":"computer"}]})"},
      {R"({"type":"console-list","reqId":"12"})", R"({"consoles":null})"},
      {R"({"type":"console-preview","reqId":"13","payload":{"pid":42}})",
       R"({"text":"","cols":0,"rows":0})"},
      {R"({"type":"agent-notify","reqId":"14","payload":{"on":false}})",
       R"({"ok":true,"enabled":false})"},
      {R"({"type":"kill","reqId":"15","payload":{"sessionId":""}})", "<none>"},
      {R"({"type":"abc","reqId":"16"})", "<none>"},
      {R"({"type":"fs-list-and-more","reqId":"17"})", "<none>"},
      {R"({"type":"fs-move","reqId":"18"})", "<none>"},
  };
  for (const auto& c : cases) {
    const std::string got = ask(c.request);
    if (c.want.back() == ',' || c.want.back() == ' ') {
      EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.request << "\n" << got;
    } else {
      EXPECT_EQ(got, c.want) << c.request;
    }
  }
  EXPECT_EQ(offered_, (std::vector<std::string>{"10.0.0.5:6000"}));
  EXPECT_NE(log_.text().find("signaling: offer (client cands=[10.0.0.5:6000]); answering with "
                             "[192.0.2.9:41800 [2001:db8::9]:41800]\n"),
            std::string::npos);
  EXPECT_NE(log_.text().find("console-list: returning 0 consoles\n"), std::string::npos);
  EXPECT_TRUE(daemon_.requests().empty()) << "an empty session id asks nothing";
}

TEST_F(DispatchTest, ConsoleAnswersComeFromTheTmuxPanes) {
  const int pid = tmux_.Start("s", 30, 5);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(tmux_.Run(tmux_.Socket("s"), {"select-pane", "-T", "a \"quoted\" title"}));
  EXPECT_EQ(ask(R"({"type":"console-list","reqId":"1"})"),
            R"({"consoles":[{"pid":)" + std::to_string(pid) +
                R"(,"image":"bash","title":"a \"quoted\" title","running":""}]})");
  EXPECT_NE(log_.text().find("console-list: returning 1 consoles\n"), std::string::npos);
  const std::string preview =
      R"({"type":"console-preview","reqId":"2","payload":{"PID":)" + std::to_string(pid) + "}}";
  EXPECT_EQ(ask(preview), R"({"text":"$","cols":30,"rows":5})");
  // A pid that is not an integer previews nothing.
  for (std::string pidText : {R"("12")", "12.0", "-1", "1e3", "4294967296"}) {
    EXPECT_EQ(ask(R"({"type":"console-preview","reqId":"3","payload":{"pid":)" + pidText + "}}"),
              R"({"text":"","cols":0,"rows":0})")
        << pidText;
  }
}

TEST_F(DispatchTest, OfferWithoutCandidatesOnTheHostAnswersNull) {
  services_.offer = [](std::vector<std::string>) -> asio::awaitable<std::vector<std::string>> {
    co_return std::vector<std::string>{};
  };
  EXPECT_EQ(ask(R"({"type":"offer","reqId":"1","payload":{"candidates":7}})"),
            R"({"candidates":null})");
  EXPECT_NE(log_.text().find("(client cands=[]); answering with []\n"), std::string::npos);
}

TEST_F(DispatchTest, FilesRootsLocatesASessionsFolder) {
  sessmeta::SetConfig("s1", {.shell = "bash", .cwd = tree_.drive + "/work"});
  sessmeta::SetConfig("s2", {.shell = "bash", .cwd = tree_.outside});
  const std::string roots =
      R"({"roots":[{"id":"computer","name":"Computer","path":"","kind":"computer"}])";
  EXPECT_EQ(ask(R"({"type":"files-roots","reqId":"1","payload":{"session":"s1"}})"),
            roots + R"(,"session":{"root":"computer","rel":"C:/work"}})");
  EXPECT_EQ(ask(R"({"type":"files-roots","reqId":"2","payload":{"session":"s2"}})"), roots + "}")
      << "a folder on no drive is not offered";
}

TEST_F(DispatchTest, AgentNotifySwitchesEveryAgentsHooks) {
  fs::create_directories(tree_.home + "/.claude");
  EXPECT_EQ(ask(R"({"type":"agent-notify","reqId":"1","payload":{"on":true}})"),
            R"({"ok":true,"enabled":true})");
  std::ifstream settings(tree_.home + "/.claude/settings.json");
  std::string body((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
  EXPECT_NE(body.find("/opt/harvelin/hvnotify notify"), std::string::npos) << body;
  EXPECT_EQ(ask(R"({"type":"agent-notify","reqId":"2","payload":{"on":false}})"),
            R"({"ok":true,"enabled":false})");
}

TEST_F(DispatchTest, KillEndsTheSessionAndForgetsItsConfiguration) {
  sessmeta::SetConfig("s1", {.shell = "bash"});
  EXPECT_EQ(ask(R"({"type":"kill","reqId":"1","payload":{"sessionId":"s1"}})"), "<none>");
  for (int i = 0; i < 200 && log_.text().find("kill session") == std::string::npos; ++i) {
    io_.restart();
    io_.run_for(10ms);
  }
  auto reqs = daemon_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].op, "kill");
  EXPECT_EQ(reqs[0].token, "kx-token");
  EXPECT_EQ(reqs[0].id, "s1");
  EXPECT_FALSE(sessmeta::GetConfig("s1"));
  EXPECT_NE(log_.text().find("signaling: kill session s1 -> ok=true\n"), std::string::npos);
}

}  // namespace
}  // namespace hv::hostd
