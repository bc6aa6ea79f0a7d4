#include "hostd/control/remoteconfig.h"

#include <gtest/gtest.h>

#include <limits>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "internal/co/coro.h"
#include "internal/telemetry/telemetry.h"
#include "tests/fakes/controld/fake_collector.h"
#include "tests/fakes/controld/fake_controld.h"

namespace hv::hostd {
namespace {

using namespace std::chrono_literals;
using fakes::FakeControld;
using fakes::Reply;

class RemoteConfigTest : public ::testing::Test {
 protected:
  std::shared_ptr<HostRemoteConfig> make(std::string key = fakes::kTestKey) {
    return std::make_shared<HostRemoteConfig>(fake_.URL(), std::move(key), net::HttpClient(5s));
  }
  void refresh(HostRemoteConfig& rc) { co::RunBlocking(io_, rc.refresh()); }

  boost::asio::io_context io_;
  FakeControld fake_;
};

TEST(ActiveConfig, ChecksAreOffUntilAConfigurationIsActive) {
  EXPECT_FALSE(hostRequireE2E());
  EXPECT_FALSE(hostBlockedByUpdate());

  // Active but never fetched: the built-in defaults apply (encryption required, no block).
  auto rc = std::make_shared<HostRemoteConfig>("http://127.0.0.1:1", "", net::HttpClient(1s));
  setActiveHostRC(rc);
  EXPECT_TRUE(hostRequireE2E());
  EXPECT_FALSE(hostBlockedByUpdate());
  EXPECT_EQ(activeHostRC(), rc);
  setActiveHostRC(nullptr);
  EXPECT_FALSE(hostRequireE2E());
}

TEST_F(RemoteConfigTest, TypedReadsFallBackToDefaults) {
  fake_.Http().Set("/config", Reply::Json(200, R"({"version":9,"params":{
      "require_e2e":{"type":"bool","value":"no"},
      "voice_input_enabled":{"type":"bool","value":null},
      "analytics_enabled":{"type":"bool","value":true},
      "weak_prompt_build":{"type":"int","value":2.9},
      "strong_prompt_build":{"type":"int","value":-2.9},
      "block_build":{"type":"int","value":1e300},
      "latest_build":{"type":"int","value":-1e300},
      "huge":{"type":"int","value":18446744073709551615},
      "exact":{"type":"int","value":9007199254740993},
      "latest_version":{"type":"string","value":"1.0.4"},
      "update_url":{"type":"string","value":42},
      "update_notes":{"type":"string"},
      "announcement":{"type":"string","value":null}}})"));
  auto rc = make();
  refresh(*rc);
  EXPECT_EQ(rc->version(), 9);
  const auto max = std::numeric_limits<std::int64_t>::max();
  const auto min = std::numeric_limits<std::int64_t>::min();
  struct {
    const char* key;
    std::int64_t want;
  } ints[] = {{"weak_prompt_build", 2},
              {"strong_prompt_build", -2},
              {"block_build", max},
              {"latest_build", min},
              {"huge", max},
              {"exact", 9007199254740993},
              {"latest_version", 0},
              {"missing", 0}};
  for (auto& c : ints) EXPECT_EQ(rc->Int(c.key), c.want) << c.key;
  struct {
    const char* key;
    bool want;
  } bools[] = {{"require_e2e", true},           // a text: the default
               {"voice_input_enabled", false},  // null: false, not the default
               {"analytics_enabled", true},
               {"missing", false},
               {"latest_version", false}};
  for (auto& c : bools) EXPECT_EQ(rc->Bool(c.key), c.want) << c.key;
  struct {
    const char* key;
    const char* want;
  } strs[] = {{"latest_version", "1.0.4"},
              {"update_url", ""},
              {"update_notes", ""},
              {"announcement", ""},
              {"block_build", ""}};
  for (auto& c : strs) EXPECT_EQ(rc->Str(c.key), c.want) << c.key;
}

TEST_F(RemoteConfigTest, RefreshUsesETagAndKeepsValuesOnFailure) {
  fake_.SetConfigParam("require_e2e", "bool", false);
  auto rc = make();
  EXPECT_TRUE(rc->RequireE2E());
  refresh(*rc);
  auto first = fake_.Http().Requests("/config").back();
  EXPECT_EQ(first.target, "/config?build=10311&os=linux&platform=host");
  EXPECT_EQ(first.Header("Authorization"), std::string("Bearer ") + fakes::kTestKey);
  EXPECT_EQ(first.Header("If-None-Match"), "");
  EXPECT_FALSE(rc->RequireE2E());
  const auto version = rc->version();
  const auto etag = rc->etag();
  EXPECT_EQ(etag, fake_.ConfigETag());

  // Unchanged on the server: 304, and everything stays; the tag is sent again next time.
  for (int i = 0; i < 2; ++i) {
    refresh(*rc);
    auto req = fake_.Http().Requests("/config").back();
    EXPECT_EQ(req.Header("If-None-Match"), etag);
    EXPECT_FALSE(rc->RequireE2E());
    EXPECT_EQ(rc->version(), version);
    EXPECT_EQ(rc->etag(), etag);
  }

  // Replies that change nothing.
  const std::string big =
      R"({"params":{},"version":99,"pad":")" + std::string(1 << 20, ' ') + R"("})";
  for (auto reply : {Reply::Json(500, R"({"params":{},"version":99})"), Reply{200, "nope"},
                     Reply::Json(200, big), Reply::Json(200, R"({"params":[],"version":99})"),
                     Reply::Json(200, R"({"params":{"a":1},"version":99})"),
                     Reply::Json(200, R"({"params":{},"version":3.5})"), Reply::Dropped()}) {
    fake_.Http().Push("/config", reply);
    refresh(*rc);
    EXPECT_FALSE(rc->RequireE2E()) << reply.body.substr(0, 60);
    EXPECT_EQ(rc->version(), version);
  }

  // The key removed on the server: the default (true) is back.
  fake_.RemoveConfigParam("require_e2e");
  refresh(*rc);
  EXPECT_TRUE(rc->RequireE2E());
  EXPECT_EQ(rc->version(), fake_.ConfigVersion());
  EXPECT_NE(rc->etag(), etag);

  // A 200 without params empties the values; one without an ETag clears the tag.
  fake_.SetConfigParam("block_build", "int", 10312);
  refresh(*rc);
  EXPECT_TRUE(rc->UpdateDecision().Block());
  fake_.Http().Push("/config", Reply::Json(200, R"({"version":5})"));
  refresh(*rc);
  EXPECT_FALSE(rc->UpdateDecision().Block());
  EXPECT_EQ(rc->version(), 5);
  EXPECT_EQ(rc->etag(), "");
  refresh(*rc);
  EXPECT_EQ(fake_.Http().Requests("/config").back().Header("If-None-Match"), "");
}

TEST_F(RemoteConfigTest, NoKeyMeansNoAuthorizationAndARefusedKeyChangesNothing) {
  fake_.SetConfigParam("require_e2e", "bool", false);
  auto anon = make("");
  refresh(*anon);
  EXPECT_EQ(fake_.Http().Requests("/config").back().Header("Authorization"), "");
  EXPECT_FALSE(anon->RequireE2E());

  auto refused = make("not-a-key");
  refresh(*refused);
  EXPECT_TRUE(refused->RequireE2E());
  EXPECT_EQ(refused->version(), 0);
}

TEST_F(RemoteConfigTest, BlockedHostFollowsActiveConfiguration) {
  fake_.SetConfigParam("block_build", "int", 10311);
  fake_.SetConfigParam("strong_prompt_build", "int", 10400);
  auto rc = make();
  refresh(*rc);
  setActiveHostRC(rc);
  EXPECT_EQ(rc->UpdateDecision().Level, 2);
  EXPECT_FALSE(hostBlockedByUpdate());
  fake_.SetConfigParam("block_build", "int", 10312);
  refresh(*rc);
  EXPECT_TRUE(hostBlockedByUpdate());
  setActiveHostRC(nullptr);
}

TEST_F(RemoteConfigTest, UsageEventsWaitForTheConfigurationsConsent) {
  fakes::FakeCollector collector;
  telemetry::Telemetry events;
  events.Init(io_.get_executor(), {.platform = "host",
                                   .collectorURL = collector.URL(),
                                   .key = fakes::kTestCollectorKey,
                                   .flushInterval = 1h});
  events.SetEnabled(hostAnalyticsEnabled);
  auto trackThenSend = [&](std::string_view name) {
    events.Track(name);
    co::RunBlocking(io_, events.Flush());
    std::vector<std::string> sent;
    for (const auto& e : collector.Events()) sent.emplace_back(e.at("e").as_string());
    return sent;
  };
  EXPECT_TRUE(trackThenSend("app_open").empty());  // no configuration yet

  auto rc = make();
  refresh(*rc);
  setActiveHostRC(rc);
  EXPECT_TRUE(trackThenSend("absent").empty());  // the key is absent: no consent

  fake_.SetConfigParam("analytics_enabled", "bool", true);
  refresh(*rc);
  EXPECT_EQ(trackThenSend("consented"), std::vector<std::string>{"consented"});

  fake_.SetConfigParam("analytics_enabled", "bool", false);
  refresh(*rc);
  EXPECT_EQ(trackThenSend("withdrawn"), std::vector<std::string>{"consented"});
  setActiveHostRC(nullptr);
}

TEST_F(RemoteConfigTest, RunRefreshesPeriodicallyUntilCancelled) {
  auto rc = make();
  boost::asio::cancellation_signal stop;
  bool done = false;
  boost::asio::co_spawn(
      io_, rc->run(30ms),
      boost::asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr e) { done = !e; }));
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (fake_.Http().Requests("/config").size() < 3 &&
         std::chrono::steady_clock::now() < deadline) {
    io_.run_for(10ms);
  }
  EXPECT_GE(fake_.Http().Requests("/config").size(), 3u);
  stop.emit(boost::asio::cancellation_type::terminal);
  while (!done && std::chrono::steady_clock::now() < deadline) io_.run_for(10ms);
  EXPECT_TRUE(done);
  // The second and later fetches carry the tag and get 304.
  EXPECT_EQ(fake_.Http().Requests("/config")[1].Header("If-None-Match"), fake_.ConfigETag());
}

}  // namespace
}  // namespace hv::hostd
