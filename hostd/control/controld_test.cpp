#include "hostd/control/controld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/json/serialize.hpp>

#include "internal/co/coro.h"
#include "tests/fakes/controld/fake_controld.h"

namespace hv::hostd {
namespace {

using namespace std::chrono_literals;
using fakes::FakeControld;
using fakes::Reply;

class ControldClientTest : public ::testing::Test {
 protected:
  template <typename T>
  T await(boost::asio::awaitable<T> task) {
    return co::RunBlocking(io_, std::move(task));
  }
  ControldClient client(std::string key = fakes::kTestKey) {
    return ControldClient(fake_.URL(), std::move(key), net::HttpClient(5s));
  }
  // The body of the last request to `path`.
  std::string lastBody(const std::string& path) {
    auto reqs = fake_.Http().Requests(path);
    return reqs.empty() ? std::string("<none>") : reqs.back().body;
  }

  boost::asio::io_context io_;
  FakeControld fake_;
};

TEST(Refusal, ReadFromTheServiceText) {
  struct Case {
    std::string_view text;
    Refusal want;
  } cases[] = {
      {"unauthorized", Refusal::unauthorized},
      {"heartbeat: unauthorized", Refusal::unauthorized},
      {"register host: unauthorized (key revoked)", Refusal::unauthorized},
      {"/hosts/heartbeat -> 401", Refusal::other},
      {"Unauthorized", Refusal::other},
      {"heartbeat: host not found", Refusal::other},
      {"", Refusal::other},
  };
  for (const auto& c : cases) EXPECT_EQ(refusalOf(c.text), c.want) << c.text;
}

TEST_F(ControldClientTest, PostMapsRepliesToErrors) {
  const std::string big = R"({"pad":")" + std::string(1 << 20, 'x') + R"("})";
  struct Case {
    std::string path;
    Reply reply;
    std::string wantErr;  // "" for success
    bool decoded;
  } cases[] = {
      {"/hosts", Reply::Json(500, R"({"error":"database down"})"), "database down", true},
      {"/hosts", Reply{502, "<html>bad gateway</html>"}, "/hosts -> 502", false},
      {"/hosts/name", Reply::Json(404, R"({"error":""})"), "/hosts/name -> 404", true},
      {"/hosts", Reply::Json(401, R"({"error":"unauthorized"})"), "unauthorized", true},
      {"/hosts", Reply{201, "not json"}, "", false},
      {"/hosts", Reply{399, R"({"x":1})"}, "", true},
      {"/hosts", Reply::Json(200, big), "", false},  // cut at 1 MiB, so not decoded
  };
  auto c = client();
  for (auto& tc : cases) {
    fake_.Http().Push(tc.path, tc.reply);
    boost::json::value out;
    auto r = await(c.post(tc.path, fakes::kTestKey, "{}", &out));
    if (tc.wantErr.empty()) {
      EXPECT_TRUE(r) << tc.path << " " << tc.reply.status << ": " << r.error().text;
    } else {
      ASSERT_FALSE(r) << tc.reply.status;
      EXPECT_EQ(r.error().text, tc.wantErr);
    }
    EXPECT_EQ(!out.is_null(), tc.decoded) << tc.reply.status;
  }
  auto reqs = fake_.Http().Requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].Header("Authorization"), std::string("Bearer ") + fakes::kTestKey);

  // No bearer: no Authorization header at all.
  fake_.Http().Push("/x", Reply{200, "{}"});
  ASSERT_TRUE(await(c.post("/x", "", "{}")));
  EXPECT_EQ(fake_.Http().Requests("/x").back().Header("Authorization"), "");
}

TEST_F(ControldClientTest, LoginAnswersTheKeyOrTheServiceError) {
  auto c = client("");
  auto key = await(c.login(fakes::kTestEmail, fakes::kTestPassword));
  ASSERT_TRUE(key) << key.error().text;
  EXPECT_EQ(*key, fakes::kTestKey);
  EXPECT_EQ(lastBody("/login"),
            std::string(R"({"email":"user@example.com","password":"correct horse"})"));
  EXPECT_EQ(fake_.Http().Requests("/login").back().Header("Authorization"), "");

  key = await(c.login(fakes::kTestEmail, "wrong"));
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().text, "invalid email or password");

  fake_.Http().Push("/login", Reply{200, "{}"});
  key = await(c.login(fakes::kTestEmail, fakes::kTestPassword));
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().text, "");
}

TEST_F(ControldClientTest, RegisterSendsOnlyKnownKeys) {
  auto c = client();
  auto reg = await(c.registerSelf("box", "", "kx-tok", {}));
  ASSERT_TRUE(reg) << reg.error().text;
  EXPECT_EQ(lastBody("/hosts"),
            R"({"name":"box","connToken":"kx-tok","os":"linux","agentNotify":false})");
  EXPECT_EQ(reg->hostID, "h-0001");
  EXPECT_EQ(reg->agentSecret, "as-h-0001");
  EXPECT_EQ(reg->relay, "");

  fake_.SetRelay("ws://127.0.0.1:1");
  reg = await(c.registerSelf("box <2>", "h-0001", "kx-tok", {true, "win-0a", "cHVi"}));
  ASSERT_TRUE(reg) << reg.error().text;
  EXPECT_EQ(lastBody("/hosts"),
            R"({"name":"box \u003c2\u003e","connToken":"kx-tok","os":"linux","agentNotify":true,)"
            R"("machineId":"win-0a","pubKey":"cHVi","id":"h-0001"})");
  EXPECT_EQ(reg->hostID, "h-0001");  // a known id is kept
  EXPECT_EQ(reg->relay, "ws://127.0.0.1:1");
  EXPECT_EQ(fake_.FindHost("h-0001")->pubKey, "cHVi");

  struct Case {
    Reply reply;
    std::string wantErr;
  } failures[] = {
      {Reply{201, "<html>"}, "register host: "},
      {Reply::Json(200, R"({"error":"host limit reached"})"), "register host: host limit reached"},
      {Reply::Json(403, R"({"error":"host limit reached"})"), "host limit reached"},
  };
  for (auto& f : failures) {
    fake_.Http().Push("/hosts", f.reply);
    reg = await(c.registerSelf("box", "", "kx-tok", {}));
    ASSERT_FALSE(reg);
    EXPECT_EQ(reg.error().text, f.wantErr);
  }

  reg = await(client("revoked").registerSelf("box", "", "kx-tok", {}));
  ASSERT_FALSE(reg);
  EXPECT_EQ(reg.error().text, "unauthorized");
}

TEST_F(ControldClientTest, HeartbeatBodyAndReply) {
  auto c = client();
  auto reg = await(c.registerSelf("box", "", "kx", {}));
  ASSERT_TRUE(reg);
  const std::string id = reg->hostID;

  auto up = await(c.heartbeat(id, {}, {0, "cone"}));
  ASSERT_TRUE(up) << up.error().text;
  EXPECT_FALSE(*up);
  EXPECT_EQ(lastBody("/hosts/heartbeat"), R"({"hostId":"h-0001","candidates":null})");

  fake_.ForceSignaling(true);
  up = await(c.heartbeat(id, {"192.168.1.5:8080", "[fe80::1]:8080"}, {4242, "cone"}));
  ASSERT_TRUE(up);
  EXPECT_TRUE(*up);
  EXPECT_EQ(lastBody("/hosts/heartbeat"),
            R"({"hostId":"h-0001","candidates":["192.168.1.5:8080","[fe80::1]:8080"],)"
            R"("directPort":4242,"directPublic":"cone"})");

  up = await(c.heartbeat("h-9999", {}));
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().text, "heartbeat: unknown host");

  fake_.Http().Push("/hosts/heartbeat", Reply{200, "garbage"});
  up = await(c.heartbeat(id, {}));
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().text, "heartbeat: ");
}

TEST_F(ControldClientTest, ReportSessionsBody) {
  auto c = client();
  auto reg = await(c.registerSelf("box", "", "kx", {}));
  ASSERT_TRUE(reg);
  ASSERT_TRUE(await(c.reportSessions(reg->hostID, {})));
  EXPECT_EQ(lastBody("/hosts/sessions"), R"({"hostId":"h-0001","sessions":[]})");

  std::vector<SessionRec> recs = {{"s1", "bash", 1700000000, "claude", false},
                                  {"s2", "attach", 0, "", true}};
  ASSERT_TRUE(await(c.reportSessions(reg->hostID, recs)));
  EXPECT_EQ(lastBody("/hosts/sessions"),
            R"({"hostId":"h-0001","sessions":[)"
            R"({"id":"s1","shell":"bash","lastActivity":1700000000,"foregroundApp":"claude"},)"
            R"({"id":"s2","shell":"attach","lastActivity":0,"ended":true}]})");

  auto r = await(c.reportSessions("h-9999", recs));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "report sessions: unknown host");
}

TEST_F(ControldClientTest, AccountIdentityFallsBackToWhoami) {
  auto c = client();
  auto info = await(c.accountIdentity());
  EXPECT_EQ(info.email, fakes::kTestEmail);
  EXPECT_EQ(info.userId, fakes::kTestUserID);
  EXPECT_TRUE(fake_.Http().Requests("/account/whoami").empty());

  struct Case {
    Reply me, whoami;
    std::string email;
  } cases[] = {
      {Reply::Json(200, R"({"email":"old@x"})"), Reply::Json(200, R"({"email":"who@x"})"), "who@x"},
      {Reply::Json(500, "{}"), Reply::Json(200, R"({"email":"who@x"})"), "who@x"},
      {Reply::Json(200, R"({"email":"old@x"})"), Reply::Json(401, R"({"email":"401@x"})"), ""},
      {Reply::Dropped(), Reply::Dropped(), ""},
  };
  for (auto& tc : cases) {
    fake_.Http().Push("/account/me", tc.me);
    fake_.Http().Push("/account/whoami", tc.whoami);
    info = await(c.accountIdentity());
    EXPECT_EQ(info.email, tc.email);
    EXPECT_EQ(info.userId, "");
  }

  fake_.Http().ClearRequests();
  info = await(client("").accountIdentity());
  EXPECT_EQ(info.email, "");
  EXPECT_TRUE(fake_.Http().Requests().empty());
}

TEST_F(ControldClientTest, SessionNamesIgnoreStatusAndSwallowFailures) {
  auto c = client();
  auto reg = await(c.registerSelf("box", "", "kx", {}));
  ASSERT_TRUE(reg);
  fake_.SetSessionName(reg->hostID, "s1", "build");
  fake_.SetSessionName(reg->hostID, "s2", "logs");
  auto names = await(c.sessionNames(reg->hostID));
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"s1", "build"}, {"s2", "logs"}}));
  EXPECT_EQ(fake_.Http().Requests("/hosts/sessions/names").back().target,
            "/hosts/sessions/names?hostId=h-0001");

  fake_.Http().Push("/hosts/sessions/names", Reply::Json(500, R"({"names":{"a":"b"}})"));
  EXPECT_EQ(await(c.sessionNames(reg->hostID)).size(), 1u);

  for (auto reply : {Reply::Json(200, R"({"names":{"a":1}})"), Reply{200, "nope"},
                     Reply::Json(200, R"({"names":null})"), Reply::Dropped()}) {
    fake_.Http().Push("/hosts/sessions/names", reply);
    EXPECT_TRUE(await(c.sessionNames(reg->hostID)).empty()) << reply.body;
  }
  fake_.Http().ClearRequests();
  EXPECT_TRUE(await(client("").sessionNames(reg->hostID)).empty());
  EXPECT_TRUE(fake_.Http().Requests().empty());

  // Through the session record: none before a client exists, the host's names after.
  HostControld s;
  EXPECT_TRUE(await(s.sessionNames()).empty());
  s.setJoined(std::make_shared<ControldClient>(c), reg->hostID, "pc");
  EXPECT_EQ(await(s.sessionNames()).size(), 2u);
}

TEST(HostControld, StatusNotifiesOutsideTheLockAndTracksUptime) {
  HostControld s;
  int calls = 0;
  s.setNotify([&] {
    // The callback may read the record: the lock is free while it runs.
    auto [text, online] = s.statusLine();
    EXPECT_FALSE(text.empty());
    ++calls;
  });
  EXPECT_EQ(s.onlineUptime().count(), 0);

  s.setStatus("Online", true);
  std::this_thread::sleep_for(5ms);
  auto first = s.onlineUptime();
  EXPECT_GE(first, 5ms);
  s.setStatus("Online", true);  // still online: the start time is kept
  EXPECT_GE(s.onlineUptime(), first);
  EXPECT_EQ(s.statusLine(), (std::pair<std::string, bool>{"Online", true}));

  s.setStatus("Offline: no network", false);
  EXPECT_EQ(s.onlineUptime().count(), 0);
  EXPECT_EQ(s.statusLine(), (std::pair<std::string, bool>{"Offline: no network", false}));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(s.remoteConfig(), nullptr);
}

}  // namespace
}  // namespace hv::hostd
