// The fake control service's routes for the web page, over real HTTP and a host's signaling
// socket: what GET /hosts shows of a joined host, and host calls passed to the host.
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "internal/co/coro.h"
#include "internal/net/http_client.h"
#include "internal/net/ws_conn.h"
#include "internal/sys/file.h"
#include "internal/sys/test_env.h"
#include "tests/fakes/controld/fake_controld.h"

namespace hv::fakes {
namespace {

namespace json = boost::json;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

struct Answer {
  int status = 0;
  json::value body;
  http::fields headers;
};

Answer send(const std::string& url, http::verb method, std::string body = "",
            std::string key = kTestKey) {
  boost::asio::io_context io;
  net::HttpClient client(10s);
  net::HttpRequest req{.method = method, .url = url, .headers = {}, .body = std::move(body)};
  if (!key.empty()) req.headers.emplace_back("Authorization", "Bearer " + key);
  if (!req.body.empty()) req.headers.emplace_back("Content-Type", "application/json");
  auto r = co::RunBlocking(io, client.Do(std::move(req), 1 << 20));
  if (!r) return {};
  boost::system::error_code ec;
  json::value v = r->body.empty() ? json::value() : json::parse(r->body, ec);
  return {r->status, ec ? json::value() : v, r->headers};
}

const json::value& at(const json::value& v, std::string_view key) {
  return v.as_object().at(key);
}

class FakePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostID_ = fake_.AddHost("pc", "ct-1");
    const std::string report =
        R"({"hostId":")" + hostID_ +
        R"(","sessions":[{"id":"s1","shell":"bash","lastActivity":5},{"id":"s2","shell":"sh","lastActivity":6}]})";
    ASSERT_EQ(send(fake_.URL() + "/hosts/sessions", http::verb::post, report).status, 200);
  }
  json::value hosts() { return at(send(fake_.URL() + "/hosts", http::verb::get).body, "hosts"); }
  std::string post(const std::string& path, const std::string& body) {
    return json::serialize(send(fake_.URL() + path, http::verb::post, body).body);
  }

  FakeControld fake_;
  std::string hostID_;
};

TEST_F(FakePageTest, HostListShowsAJoinedHostWithItsSessionsAndWhatThePageSet) {
  const std::string id = R"({"hostId":")" + hostID_ + R"(",)";
  EXPECT_EQ(post("/hosts/sessions/name", id + R"("sessionId":"s1","name":"<b>build</b>"})"), "{}");
  EXPECT_EQ(post("/hosts/sessions/color", id + R"("sessionId":"s1","color":"#e8b64c"})"), "{}");
  EXPECT_EQ(post("/hosts/sessions/vibebar", id + R"("sessionId":"s2","vibeBar":1})"), "{}");
  EXPECT_EQ(post("/hosts/color", id + R"("color":"#4488ff"})"), "{}");
  post("/hosts/name", id + R"("name":"desk"})");
  // Another account's key changes nothing.
  fake_.AddAccount({"b@example.com", "pw", "ak-other", "u-2"});
  send(fake_.URL() + "/hosts/name", http::verb::post, id + R"("name":"stolen"})", "ak-other");

  const json::value list = hosts();
  ASSERT_EQ(list.as_array().size(), 1u);
  const json::value& h = list.as_array()[0];
  EXPECT_EQ(at(h, "hostId"), json::value(hostID_));
  EXPECT_EQ(at(h, "name"), json::value("desk"));
  EXPECT_EQ(at(h, "color"), json::value("#4488ff"));
  EXPECT_EQ(at(h, "token"), json::value("ct-1"));
  EXPECT_EQ(at(h, "online"), json::value(false));
  EXPECT_EQ(
      json::serialize(at(h, "sessions")),
      R"([{"id":"s1","shell":"bash","lastActivity":5,"name":"<b>build</b>","color":"#e8b64c"},)"
      R"({"id":"s2","shell":"sh","lastActivity":6,"vibeBar":1}])");
  EXPECT_TRUE(at(send(fake_.URL() + "/hosts", http::verb::get, "", "ak-other").body, "hosts")
                  .as_array()
                  .empty());
}

TEST_F(FakePageTest, PreflightAndAnswersCarryOpenCors) {
  struct Case {
    http::verb method;
    std::string key;
    int status;
  };
  for (const Case& c : {Case{http::verb::options, "", 204}, Case{http::verb::get, kTestKey, 200},
                        Case{http::verb::get, "", 401}, Case{http::verb::get, "ak-wrong", 401}}) {
    Answer a = send(fake_.URL() + "/hosts", c.method, "", c.key);
    EXPECT_EQ(a.status, c.status) << c.key;
    EXPECT_EQ(a.headers["Access-Control-Allow-Origin"], "*");
    EXPECT_EQ(a.headers["Access-Control-Allow-Headers"],
              "Authorization, Content-Type, If-None-Match");
    EXPECT_EQ(a.headers["Access-Control-Allow-Methods"], "GET, POST, DELETE");
    EXPECT_EQ(a.headers["Access-Control-Expose-Headers"], "ETag");
  }
}

// The direct port a host reports, and the address the service sees it at, reach the page.
TEST_F(FakePageTest, AHeartbeatListsTheDirectPortAndTheHostsLoopbackAddress) {
  EXPECT_FALSE(hosts().as_array()[0].as_object().contains("publicAddr"));
  const std::string beat =
      R"({"hostId":")" + hostID_ + R"(","directPort":41800,"directPublic":"direct"})";
  ASSERT_EQ(send(fake_.URL() + "/hosts/heartbeat", http::verb::post, beat).status, 200);
  const json::value h = hosts().as_array()[0];
  EXPECT_EQ(at(h, "directPort"), json::value(41800));
  EXPECT_EQ(at(h, "directPublic"), json::value("direct"));
  EXPECT_EQ(at(h, "publicAddr"), json::value("127.0.0.1"));
}

TEST_F(FakePageTest, HostCallsGoToTheHostOverSignalingAndAKillIsSent) {
  // Each route, the request type the host gets, and the body's keys besides hostId.
  struct Call {
    std::string route, type, keys;
  };
  const std::vector<Call> calls = {
      {"/hosts/fs/roots", "files-roots", R"("session":"s1")"},
      {"/hosts/fs/list", "fs-list", R"("path":"/w")"},
      {"/hosts/fs/stat", "fs-stat", R"("root":"computer","rel":"a")"},
      {"/hosts/fs/mkdir", "fs-mkdir", R"("root":"computer","rel":"","name":"d")"},
      {"/hosts/fs/delete", "fs-delete", R"("root":"computer","rel":"a")"},
      {"/hosts/fs/rename", "fs-rename", R"("root":"computer","rel":"a","name":"b")"},
      {"/hosts/console-list", "console-list", R"("x":1)"},
      {"/hosts/console-preview", "console-preview", R"("pid":7)"},
      {"/hosts/agent-notify", "agent-notify", R"("on":true)"},
  };
  std::promise<std::vector<std::string>> seen;
  std::thread host([&] {
    boost::asio::io_context io;
    std::vector<std::string> got;
    co::RunBlocking(io, [&]() -> boost::asio::awaitable<void> {
      net::WsDialOptions opts;
      opts.headers = {{"Authorization", std::string("Bearer ") + kTestKey}};
      auto conn = co_await net::DialWs(
          "ws" + fake_.URL().substr(4) + "/signal/host?hostId=" + hostID_, opts);
      if (!conn) co_return;
      // Every request but the kill is answered with its own type.
      for (std::size_t i = 0; i <= calls.size(); ++i) {
        auto m = co_await (*conn)->Read();
        if (!m) break;
        got.push_back(m->data);
        json::value req = json::parse(m->data);
        if (at(req, "type") == json::value("kill")) continue;
        co_await (*conn)->Write(net::WsType::text, R"({"type":"answer","reqId":)" +
                                                       json::serialize(at(req, "reqId")) +
                                                       R"(,"payload":{"of":)" +
                                                       json::serialize(at(req, "type")) + "}}");
      }
      (*conn)->CloseNow();
    }());
    seen.set_value(got);
  });
  ASSERT_TRUE(fake_.Signaling().WaitLive(hostID_, 1, 10s));
  EXPECT_EQ(at(hosts().as_array()[0], "online"), json::value(true));

  const std::string id = R"({"hostId":")" + hostID_ + R"(",)";
  for (const Call& c : calls) {
    EXPECT_EQ(post(c.route, id + c.keys + "}"), R"({"of":")" + c.type + R"("})") << c.route;
  }
  EXPECT_EQ(post("/hosts/sessions/kill", id + R"("sessionId":"s1"})"), "{}");
  auto got = seen.get_future().get();
  host.join();
  ASSERT_EQ(got.size(), calls.size() + 1);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    json::value req = json::parse(got[i]);
    EXPECT_EQ(at(req, "type"), json::value(calls[i].type));
    EXPECT_EQ(json::serialize(at(req, "payload")), "{" + calls[i].keys + "}");
  }
  json::value kill = json::parse(got.back());
  EXPECT_EQ(at(kill, "type"), json::value("kill"));
  EXPECT_EQ(json::serialize(at(kill, "payload")), R"({"sessionId":"s1"})");
  // The killed session leaves the list at once; the host's next report says the rest.
  EXPECT_EQ(json::serialize(at(hosts().as_array()[0], "sessions")),
            R"([{"id":"s2","shell":"sh","lastActivity":6}])");
}

// What a control service keeps outlasts the process: a new fake on the same file shows the host,
// its session names, colours and key bars and the command hub again, under the same key.
TEST(FakeState, WhatTheServiceKeepsOutlastsARestart) {
  sys::testing::TempDir dir;
  const std::string file = dir / "state.json";
  const std::string report =
      R"(","sessions":[{"id":"s1","shell":"bash"},{"id":"s2","shell":"sh","ended":true}]})";
  std::string hostID;
  {
    FakeControld fake;
    ASSERT_EQ(fake.Persist(file), std::nullopt);
    const std::string url = fake.URL();
    auto reg = send(url + "/hosts", http::verb::post, R"({"name":"pc","connToken":"ct-1"})");
    hostID = std::string(at(reg.body, "hostId").as_string());
    const std::string id = R"({"hostId":")" + hostID + R"(",)";
    for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
             {"/hosts/sessions", id + report.substr(2)},
             {"/hosts/sessions/name", id + R"("sessionId":"s1","name":"build"})"},
             {"/hosts/sessions/name", id + R"("sessionId":"s2","name":"old run"})"},
             {"/hosts/sessions/color", id + R"("sessionId":"s1","color":"#e8b64c"})"},
             {"/hosts/sessions/vibebar", id + R"("sessionId":"s2","vibeBar":2})"},
             {"/hosts/color", id + R"("color":"#4488ff"})"},
             {"/account/commands", R"({"commands":{"updatedAt":7}})"},
         }) {
      EXPECT_EQ(send(url + path, http::verb::post, body).status, 200) << path;
    }
  }
  FakeControld again;
  ASSERT_EQ(again.Persist(file), std::nullopt);
  // The host registers again with its id and reports its sessions, as after its own restart.
  auto reg = send(again.URL() + "/hosts", http::verb::post,
                  R"({"id":")" + hostID + R"(","name":"pc","connToken":"ct-1"})");
  EXPECT_EQ(at(reg.body, "hostId"), json::value(hostID));
  send(again.URL() + "/hosts/sessions", http::verb::post, R"({"hostId":")" + hostID + report);
  const json::value list = at(send(again.URL() + "/hosts", http::verb::get).body, "hosts");
  ASSERT_EQ(list.as_array().size(), 1u);
  EXPECT_EQ(at(list.as_array()[0], "color"), json::value("#4488ff"));
  EXPECT_EQ(json::serialize(at(list.as_array()[0], "sessions")),
            R"([{"id":"s1","shell":"bash","name":"build","color":"#e8b64c"},)"
            R"({"id":"s2","shell":"sh","ended":true,"name":"old run","vibeBar":2}])");
  EXPECT_EQ(json::serialize(send(again.URL() + "/account/commands", http::verb::get).body),
            R"({"commands":{"updatedAt":7}})");
}

TEST(FakeState, AFileThatHoldsNoStateIsRefused) {
  sys::testing::TempDir dir;
  const std::string file = dir / "state.json";
  ASSERT_FALSE(sys::WriteFileAtomic(file, "not json", 0600));
  FakeControld fake;
  EXPECT_NE(fake.Persist(file), std::nullopt);
}

}  // namespace
}  // namespace hv::fakes
