// The texts remote links put on the wire and read from it, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/remote/attach.h"
#include "desktop/remote/direct_dial.h"
#include "desktop/remote/relay_dial.h"
#include "desktop/remote/session_dials.h"

namespace hv::desktop::remote {
namespace {

TEST(AttachLine, KeysInOrderConfigAsJSONOrNull) {
  struct Case {
    std::string name;
    AttachRecord record;
    std::string line;  // "" when the record cannot be sent
  };
  const Case cases[] = {
      {"new session",
       {.token = "tok", .shell = "bash", .cols = 120, .rows = 30},
       R"({"cols":120,"config":null,"events":true,"proxy":"","rows":30,"session":"","shell":"bash","target":"","token":"tok"})"
       "\n"},
      {"resume with proxy",
       {.token = "t<&>",
        .session = "s1",
        .shell = "pwsh",
        .proxy = "http://p:8080",
        .cols = 80,
        .rows = 24},
       R"({"cols":80,"config":null,"events":true,"proxy":"http://p:8080","rows":24,"session":"s1","shell":"pwsh","target":"","token":"t\u003c\u0026\u003e"})"
       "\n"},
      {"console attach",
       {.token = "tok", .shell = "attach", .target = "4242", .cols = 1, .rows = 2},
       R"({"cols":1,"config":null,"events":true,"proxy":"","rows":2,"session":"","shell":"attach","target":"4242","token":"tok"})"
       "\n"},
      {"config kept on one line",
       {.token = "tok",
        .shell = "bash",
        .config = "{\n  \"cwd\": \"~/a b\",\n  \"env\": {\"X\": \"1\\n2 \\\" 3\"}\n}\n",
        .cols = 10,
        .rows = 5},
       R"({"cols":10,"config":{"cwd":"~/a b","env":{"X":"1\n2 \" 3"}},"events":true,"proxy":"","rows":5,"session":"","shell":"bash","target":"","token":"tok"})"
       "\n"},
      {"config that is not JSON", {.token = "tok", .config = "{cwd: nope"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto line = attachLine(c.record);
    if (c.line.empty()) {
      ASSERT_FALSE(line);
      EXPECT_THAT(line.error().text, ::testing::StartsWith("attach: config is not JSON"));
    } else {
      ASSERT_TRUE(line) << line.error().text;
      EXPECT_EQ(*line, c.line);
    }
  }
}

TEST(AttachReplyTest, FieldsOfTheReplyLine) {
  struct Case {
    std::string line, type, id, error;
  };
  const Case cases[] = {
      {R"({"type":"session","id":"s9","resumed":true})", "session", "s9", ""},
      {"  {\"type\":\"gone\",\"id\":\"\",\"resumed\":false} \r", "gone", "", ""},
      {R"({"ok":false,"error":"unauthorized"})", "", "", "unauthorized"},
      {R"({"type":"session","id":7})", "", "", ""},
      {R"(["session"])", "", "", ""},
      {"garbage", "", "", ""},
      {R"({"type":null,"id":"x"})", "", "x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    AttachReply r = parseAttachReply(c.line);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.id, c.id);
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(RelayQueryTest, SortedKeysByTheirRules) {
  struct Case {
    std::string name;
    AttachRecord record;
    std::string query;
  };
  const Case cases[] = {
      {"resume",
       {.token = "tk", .session = "s-1", .shell = "powershell.exe", .cols = 120, .rows = 30},
       "cols=120&events=1&rows=30&session=s-1&shell=powershell.exe&token=tk"},
      {"new shell with a configuration and a proxy",
       {.token = "a b&c",
        .shell = "bash",
        .target = "99",
        .proxy = "http://p:1",
        .config = R"({"cwd":"~"})",
        .cols = 80,
        .rows = 24},
       "cols=80&config=%7B%22cwd%22%3A%22~%22%7D&events=1&proxy=http%3A%2F%2Fp%3A1&rows=24&"
       "shell=bash&token=a+b%26c"},
      {"new console attach",
       {.token = "tk",
        .shell = "attach",
        .target = "4242",
        .config = R"({"x":1})",
        .cols = 1,
        .rows = 1},
       "cols=1&events=1&rows=1&shell=attach&target=4242&token=tk"},
      {"resume of a console",
       {.token = "tk", .session = "s2", .shell = "attach", .target = "4242", .cols = 1, .rows = 1},
       "cols=1&events=1&rows=1&session=s2&shell=attach&token=tk"},
      {"empty shell", {.token = "tk"}, "cols=0&events=1&rows=0&shell=&token=tk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(relayQuery(c.record), c.query);
  }
}

TEST(RelayAddressTest, HostPortAndEscapedHostID) {
  struct Case {
    std::string url, hostPort;
  };
  const Case cases[] = {
      {"wss://relay.example.net:8443/any/path", "relay.example.net:8443"},
      {"wss://relay.example.net", "relay.example.net:443"},
      {"https://relay.example.net/", "relay.example.net:443"},
      {"wss://[2001:db8::5]:4500", "[2001:db8::5]:4500"},
      {"", "default.example:443"},
      {"::not a url::", "default.example:443"},
      {"/just/a/path", "default.example:443"},
      {"relay.example.net:443", "default.example:443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(relayHostPortFor(c.url, "default.example"), c.hostPort);
  }
  EXPECT_EQ(escapePathSegment("h 1&=/?;,é~"), "h%201&=%2F%3F%3B%2C%C3%A9~");
  EXPECT_EQ(relayAddress({.relayURL = "wss://r.example", .hostId = "a/b"}, "e2e=1"),
            "wss://r.example:443/h/a%2Fb/ws?e2e=1");
  EXPECT_EQ(relayAddress({.relayURL = "ws://127.0.0.1:4100", .hostId = "h"}, "e2e=1"),
            "ws://127.0.0.1:4100/h/h/ws?e2e=1");
  EXPECT_EQ(relayAddress({.relayURL = "", .defaultRelayHost = "d.example", .hostId = "h"}, "q"),
            "wss://d.example:443/h/h/ws?q");
}

TEST(CloseErrorTest, StatusNameAndReason) {
  EXPECT_EQ(closeErrorText(1008, "host_too_low"),
            "websocket: close 1008 (policy violation): host_too_low");
  EXPECT_EQ(closeErrorText(1011, "sessiond unavailable"),
            "websocket: close 1011 (internal server error): sessiond unavailable");
  EXPECT_EQ(closeErrorText(1000, ""), "websocket: close 1000 (normal)");
  EXPECT_EQ(closeErrorText(4001, "taken over"), "websocket: close 4001: taken over");
}

TEST(DirectPortAddressTest, BracketsForIPv6AndNothingForNoPort) {
  EXPECT_EQ(directPortAddress("::1", 4500), "[::1]:4500");
  EXPECT_EQ(directPortAddress("192.0.2.7", 41800), "192.0.2.7:41800");
  EXPECT_EQ(directPortAddress("", 41800), std::nullopt);
  EXPECT_EQ(directPortAddress("192.0.2.7", 0), std::nullopt);
  EXPECT_EQ(directPortAddress("192.0.2.7", -3), std::nullopt);
}

}  // namespace
}  // namespace hv::desktop::remote
