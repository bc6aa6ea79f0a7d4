#include "internal/telemetry/telemetry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>

#include "internal/co/coro.h"
#include "tests/fakes/controld/fake_collector.h"

namespace hv::telemetry {
namespace {

using namespace std::chrono_literals;
using fakes::Reply;
namespace json = boost::json;
namespace fs = std::filesystem;

class TelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "telemetry-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  Settings settings(std::string platform = "host", std::string folder = "") {
    Settings s;
    s.platform = std::move(platform);
    s.build = 10311;
    s.spillFolder = folder.empty() ? dir_ : folder;
    s.collectorURL = collector_.URL();
    s.key = fakes::kTestCollectorKey;
    s.flushInterval = 1h;
    s.postTimeout = 2s;
    return s;
  }
  void flush(Telemetry& t) { co::RunBlocking(io_, t.Flush()); }
  std::string spillPath() const { return dir_ + "/telemetry-queue.json"; }
  // The spill file's event names; nullopt when there is no file.
  std::optional<std::vector<std::string>> spilled() const {
    std::ifstream in(spillPath());
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    json::value list = json::parse(data);
    for (const auto& e : list.as_array()) {
      names.emplace_back(e.at("e").as_string());
    }
    return names;
  }
  std::vector<std::string> received() const {
    std::vector<std::string> names;
    for (const auto& e : collector_.Events()) names.emplace_back(e.at("e").as_string());
    return names;
  }

  boost::asio::io_context io_;
  fakes::FakeCollector collector_;
  std::string dir_;
};

TEST_F(TelemetryTest, QueueKeepsTheNewest500AndSpillsThem) {
  collector_.Http().Set("/e", Reply::Dropped());
  Telemetry t;
  t.Init(io_.get_executor(), settings());
  for (int i = 0; i <= 500; ++i) t.Track("ev" + std::to_string(i));
  flush(t);
  auto spill = spilled();
  ASSERT_TRUE(spill);
  ASSERT_EQ(spill->size(), 500u);
  EXPECT_EQ(spill->front(), "ev1");
  EXPECT_EQ(spill->back(), "ev500");
  EXPECT_EQ(fs::status(spillPath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  collector_.Http().Clear("/e");
  flush(t);
  auto got = received();
  ASSERT_EQ(got.size(), 500u);
  EXPECT_EQ(got.front(), "ev1");
  EXPECT_EQ(got.back(), "ev500");
  EXPECT_EQ(collector_.Batches().size(), 10u);
  EXPECT_FALSE(spilled());
}

TEST_F(TelemetryTest, StatusDecidesWhetherABatchIsKept) {
  struct Case {
    int status;
    bool kept;
  } cases[] = {{500, true},  {502, true},  {404, true},  {302, true},
               {403, false}, {400, false}, {204, false}, {200, false}};
  for (const auto& c : cases) {
    fakes::FakeCollector collector;
    Telemetry t;
    Settings s = settings();
    s.spillFolder.clear();
    s.collectorURL = collector.URL();
    t.Init(io_.get_executor(), s);
    t.Track("x");
    collector.Http().Push("/e", Reply{c.status});
    flush(t);
    flush(t);  // the collector now accepts
    EXPECT_EQ(collector.Http().Requests("/e").size(), c.kept ? 2u : 1u) << c.status;
    EXPECT_EQ(collector.Events().size(), c.kept ? 1u : 0u) << c.status;
  }
}

TEST_F(TelemetryTest, OneFlushSendsBatchesOf50AndDeletesTheSpillFile) {
  collector_.Http().Set("/e", Reply::Dropped());
  Telemetry t;
  t.Init(io_.get_executor(), settings());
  t.Track("ev0");
  flush(t);
  ASSERT_TRUE(spilled());
  collector_.Http().Clear("/e");
  for (int i = 1; i < 120; ++i) t.Track("ev" + std::to_string(i));
  flush(t);
  std::vector<std::size_t> sizes;
  for (const auto& b : collector_.Batches()) sizes.push_back(b.at("events").as_array().size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));
  EXPECT_EQ(received().front(), "ev0");
  EXPECT_EQ(received().back(), "ev119");
  EXPECT_FALSE(spilled());
}

TEST_F(TelemetryTest, WaitingFlushesDoNotPileUpWhileTheCollectorIsDown) {
  Reply slowFailure{500};
  slowFailure.delay = 200ms;
  collector_.Http().Set("/e", slowFailure);
  Telemetry t;
  t.Init(io_.get_executor(), settings());
  for (int i = 0; i < 300; ++i) t.Track("ev" + std::to_string(i));  // 251 background starts
  flush(t);
  io_.run_for(700ms);
  EXPECT_EQ(collector_.Http().Requests("/e").size(), 1u);
  EXPECT_EQ(spilled()->size(), 300u);
}

TEST_F(TelemetryTest, SpillFileIsRestoredAtInit) {
  collector_.Http().Set("/e", Reply::Dropped());
  {
    Telemetry before;
    before.Init(io_.get_executor(), settings());
    for (auto name : {"a", "b", "c"}) before.Track(name);
    co::RunBlocking(io_, before.Close());
  }
  ASSERT_EQ(spilled(), (std::vector<std::string>{"a", "b", "c"}));
  collector_.Http().Clear("/e");
  Telemetry after;
  after.Init(io_.get_executor(), settings());
  flush(after);
  EXPECT_EQ(received(), (std::vector<std::string>{"a", "b", "c"}));

  for (auto bad : {"garbage", R"([{"e":1}])", R"({"e":"a"})"}) {
    std::ofstream(spillPath()) << bad;
    Telemetry damaged;
    damaged.Init(io_.get_executor(), settings());
    flush(damaged);
    EXPECT_EQ(collector_.Events().size(), 3u) << bad;
  }
}

TEST_F(TelemetryTest, PredicateStopsRecordingAndSending) {
  Telemetry t;
  t.Track("before-init");
  t.Init(io_.get_executor(), settings());
  t.Track("app_open");
  bool allowed = false;
  t.SetEnabled([&] { return allowed; });
  t.Track("err");
  flush(t);
  EXPECT_TRUE(collector_.Http().Requests("/e").empty());
  EXPECT_FALSE(spilled());

  allowed = true;
  t.Track("host_online");
  flush(t);
  EXPECT_EQ(received(), (std::vector<std::string>{"app_open", "host_online"}));
}

TEST_F(TelemetryTest, BatchFormat) {
  Telemetry t;
  t.Init(io_.get_executor(), settings());
  t.SetDeviceID("h-0001");
  t.SetUserID("u-9");
  t.Track("app_open");
  t.Track("host_online", {{"z", json::array{1.5, nullptr, "s"}}, {"first", 1}, {"a", true}});
  flush(t);
  auto reqs = collector_.Http().Requests("/e");
  ASSERT_EQ(reqs.size(), 1u);
  const auto& req = reqs[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.Header("X-HV-Key"), fakes::kTestCollectorKey);
  EXPECT_EQ(req.Header("User-Agent"), "harvelin/host");

  auto body = json::parse(req.body).as_object();
  std::vector<std::string> keys;
  for (const auto& kv : body) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"build", "channel", "device_id", "events", "lang", "os",
                                            "os_version", "platform", "user_id"}));
  EXPECT_EQ(body.at("build").as_int64(), 10311);
  EXPECT_EQ(body.at("channel").as_string(), "organic");
  EXPECT_EQ(body.at("device_id").as_string(), "h-0001");
  EXPECT_EQ(body.at("os").as_string(), "linux");
  EXPECT_EQ(body.at("platform").as_string(), "host");
  EXPECT_EQ(body.at("user_id").as_string(), "u-9");
  EXPECT_EQ(body.at("lang").as_string(), "");

  const auto& events = body.at("events").as_array();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[0].as_object().contains("p"));
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  EXPECT_NEAR(static_cast<double>(events[0].at("ts").as_int64()), static_cast<double>(now), 60000);
  EXPECT_NE(req.body.find(R"("e":"host_online","ts":)"), std::string::npos);
  EXPECT_NE(req.body.find(R"("p":{"a":true,"first":1,"z":[1.5,null,"s"]}})"), std::string::npos)
      << req.body;
}

TEST_F(TelemetryTest, SecondInitChangesNothing) {
  collector_.Http().Set("/e", Reply::Dropped());
  std::string other = dir_ + "/other";
  fs::create_directory(other);
  Telemetry t;
  t.Init(io_.get_executor(), settings("host"));
  t.Init(io_.get_executor(), settings("desktop", other));
  t.Track("x");
  flush(t);
  EXPECT_TRUE(spilled());
  EXPECT_FALSE(fs::exists(other + "/telemetry-queue.json"));
  collector_.Http().Clear("/e");
  flush(t);
  ASSERT_EQ(collector_.Batches().size(), 1u);
  EXPECT_EQ(collector_.Batches()[0].at("platform").as_string(), "host");
  EXPECT_EQ(collector_.Http().Requests("/e").back().Header("User-Agent"), "harvelin/host");
}

TEST_F(TelemetryTest, SpillFileNameIsASetting) {
  collector_.Http().Set("/e", Reply::Dropped());
  Settings s = settings("desktop");
  s.spillFile = "telemetry-queue-desktop.json";
  Telemetry t;
  t.Init(io_.get_executor(), s);
  t.Track("x");
  flush(t);
  EXPECT_TRUE(fs::exists(dir_ + "/telemetry-queue-desktop.json"));
  EXPECT_FALSE(spilled());
}

}  // namespace
}  // namespace hv::telemetry
