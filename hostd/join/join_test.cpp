#include "hostd/join/join.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/serialize.hpp>

#include "hostd/daemon/test_daemon.h"
#include "internal/authkey/authkey.h"
#include "internal/e2e/host_key.h"
#include "internal/net/udp.h"
#include "internal/p2p/candidates.h"
#include "internal/sys/file.h"
#include "internal/sys/test_env.h"
#include "internal/sys/test_log.h"
#include "tests/fakes/controld/fake_controld.h"
#include "tests/fakes/relay/fake_relay.h"
#include "tests/fakes/stun/stun_server.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using fakes::Reply;
using sys::testing::ScopedEnv;
using sys::testing::TempDir;

constexpr const char* kOnline = "Online";
constexpr const char* kExpired = "Sign-In Expired — Sign In Again";
constexpr const char* kSecondKey = "ak-second-key";

TEST(LanCandidates, TheFrontPortOr8080) {
  EXPECT_EQ(lanCandidates("0.0.0.0:4242"), p2p::LocalCandidates(4242));
  EXPECT_EQ(lanCandidates("0.0.0.0"), p2p::LocalCandidates(8080));
  EXPECT_EQ(lanCandidates("0.0.0.0:"), p2p::LocalCandidates(8080));
  EXPECT_EQ(lanCandidates("0.0.0.0:http"), p2p::LocalCandidates(0));
}

// A join against the fake control service on an io thread of its own, every period shortened.
class JoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto d : {"cfg", "home", "run"}) std::filesystem::create_directory(dir_ / d);
    fake_.AddAccount({"second@example.com", "pw", kSecondKey, "u-2"});
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    if (session_) {
      if (auto cancel = session_->leave()) cancel();
    }
    std::this_thread::sleep_for(50ms);
    work_.reset();
    io_.stop();
    thread_.join();
  }

  void makeSession(std::string base) {
    session_ =
        std::make_shared<HostControld>(HostControld::Settings{.base = std::move(base),
                                                              .listenAddr = "0.0.0.0:4242",
                                                              .token = "kx-token",
                                                              .sessiondAddr = daemon_.address()},
                                       "pc", "Not Signed In");
    session_->setNotify([this] {
      std::lock_guard lock(mu_);
      statuses_.push_back(session_->statusLine().first);
    });
  }
  JoinEnv env() {
    JoinEnv e{.session = session_, .io = io_.get_executor(), .pool = pool_.get_executor()};
    e.track = [this](std::string_view name, json::object props) {
      std::lock_guard lock(mu_);
      events_.push_back(std::string(name) + json::serialize(props));
    };
    e.bridge = std::make_shared<BridgeEnv>();
    e.files = std::make_shared<files::Service>(pool_.get_executor());
    e.direct = &direct_;
    e.directConfig.portFile = dir_ / "cfg/direct-port.txt";
    e.directConfig.pool = pool_.get_executor();
    e.timings.registerRetry = 20ms;
    e.timings.heartbeat = 20ms;
    e.timings.reports.every = 20ms;
    e.timings.offerPunch = 200ms;
    e.timings.signaling.retryWait = [](auto) -> asio::awaitable<void> { co_return; };
    return e;
  }
  std::shared_ptr<HostJoin> startJoin(std::string key, JoinEnv e) {
    if (!session_) makeSession(fake_.URL());
    e.session = session_;
    auto j = std::make_shared<HostJoin>(std::move(e));
    asio::co_spawn(io_, j->join(std::move(key)), asio::detached);
    return j;
  }
  std::shared_ptr<HostJoin> startJoin(std::string key = fakes::kTestKey) {
    if (!session_) makeSession(fake_.URL());
    return startJoin(std::move(key), env());
  }
  bool waitStatus(const std::string& want, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (session_->statusLine().first != want) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  bool waitLog(const std::string& text, std::size_t times = 1) {
    for (int i = 0; i < 1000; ++i) {
      if (count(text) >= times) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  std::size_t count(const std::string& text) const {
    std::size_t n = 0;
    const std::string all = log_.text();
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> statuses() {
    std::lock_guard lock(mu_);
    return statuses_;
  }
  json::value lastHeartbeat() {
    auto reqs = fake_.Http().Requests("/hosts/heartbeat");
    return reqs.empty() ? json::value() : reqs.back().JSON();
  }
  // The requests to `path` from `from` on.
  std::vector<fakes::Request> requestsSince(const std::string& path, std::size_t from) {
    auto all = fake_.Http().Requests(path);
    return {all.begin() + std::min(from, all.size()), all.end()};
  }

  TempDir dir_;
  ScopedEnv cfg_{"XDG_CONFIG_HOME", dir_ / "cfg"};
  ScopedEnv home_{"HOME", dir_ / "home"};
  ScopedEnv run_{"XDG_RUNTIME_DIR", dir_ / "run"};
  ScopedEnv noP2P_{kNoP2PEnv, std::nullopt};
  ScopedEnv port_{kDirectPortEnv, "0"};
  sys::testing::LogCapture log_;
  fakes::FakeControld fake_;
  testing::FakeDaemon daemon_{[](const ipc::Request&) { return ipc::Response{.ok = true}; }};
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  asio::thread_pool pool_{2};
  DirectServers direct_;
  std::shared_ptr<HostControld> session_;
  std::mutex mu_;
  std::vector<std::string> events_;
  std::vector<std::string> statuses_;
  std::thread thread_;
};

TEST_F(JoinTest, AnUnreachableServiceIsRetriedWithOneUsageEvent) {
  makeSession("http://" + sys::testing::UnusedLoopbackAddress());
  startJoin();
  ASSERT_TRUE(waitLog("controld: register failed: ", 3));
  EXPECT_EQ(session_->statusLine(),
            std::pair(std::string("Offline: Can't reach the server — check your network"), false));
  EXPECT_NE(log_.text().find("connection refused (retry in 5s)\n"), std::string::npos)
      << log_.text();
  EXPECT_EQ(events(), (std::vector<std::string>{R"(err{"kind":"register"})"}));
  EXPECT_EQ(statuses().front(), "Signing in…");
}

TEST_F(JoinTest, RegistersOnceAndTheNextStartSendsTheSavedID) {
  startJoin();
  ASSERT_TRUE(waitStatus(kOnline));
  auto hosts = fake_.Hosts();
  ASSERT_EQ(hosts.size(), 1u);
  const std::string id = hosts[0].id;
  EXPECT_EQ(sys::ReadFile(dir_ / "cfg/harvelin/host-id.txt"), std::optional(id));
  EXPECT_EQ(hosts[0].connToken, "kx-token");
  EXPECT_EQ(hosts[0].pubKey, e2e::hostPubKeyB64());
  EXPECT_EQ(e2e::e2eIdentity().hostID, id);
  EXPECT_TRUE(e2e::e2eIdentity().ready);
  auto first = fake_.Http().Requests("/hosts");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(first[0].JSON().as_object().contains("id"));
  EXPECT_NE(log_.text().find("controld: registered as \"pc\" hostId=" + id + " relay=\n"),
            std::string::npos);
  EXPECT_EQ(session_->joined().hostID, id);
  for (int i = 0; i < 200 && session_->account().empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(session_->account(), fakes::kTestEmail);
  ASSERT_TRUE(fake_.Http().WaitForRequests("/hosts/sessions", 1, 5s));

  // A sign-out, and a join again: the saved id goes along, and this is no first time.
  if (auto cancel = session_->leave()) cancel();
  startJoin();
  ASSERT_TRUE(fake_.Http().WaitForRequests("/hosts", 2, 5s));
  EXPECT_EQ(fake_.Http().Requests("/hosts")[1].JSON().at("id"), json::value(id));
  ASSERT_TRUE(waitStatus(kOnline));
  EXPECT_EQ(fake_.Hosts().size(), 1u);
  EXPECT_EQ(events(),
            (std::vector<std::string>{R"(host_online{"first":1})", R"(host_online{"first":0})"}));
}

TEST_F(JoinTest, TheFirstJoinTurnsStartOnBootOnAndASavedOffWinsLater) {
  startJoin();
  ASSERT_TRUE(waitStatus(kOnline));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "cfg/autostart/harvelin.desktop"));
  EXPECT_EQ(sys::ReadFile(dir_ / "cfg/harvelin/autostart-init.txt"),
            std::optional<std::string>("1"));

  ASSERT_FALSE(sys::WriteFileAtomic(dir_ / "cfg/harvelin/autostart-pref.txt", "off\n", 0600));
  if (auto cancel = session_->leave()) cancel();
  startJoin();
  ASSERT_TRUE(fake_.Http().WaitForRequests("/hosts", 2, 5s));
  ASSERT_TRUE(waitStatus(kOnline));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "cfg/autostart/harvelin.desktop"));
  EXPECT_NE(log_.text().find("autostart reconciled to false (pref)\n"), std::string::npos);
}

TEST_F(JoinTest, HeartbeatsCarryTheFrontPortAndAnswerTheZombieCheck) {
  startJoin();
  ASSERT_TRUE(waitStatus(kOnline));
  ASSERT_TRUE(fake_.Http().WaitForRequests("/hosts/heartbeat", 2, 5s));
  json::object hb = lastHeartbeat().as_object();
  EXPECT_EQ(hb.at("hostId"), json::value(fake_.Hosts()[0].id));
  auto cands = p2p::LocalCandidates(4242);
  if (cands.empty()) {
    EXPECT_TRUE(hb.at("candidates").is_null());
  } else {
    EXPECT_EQ(hb.at("candidates").as_array().size(), cands.size());
  }
  EXPECT_FALSE(hb.contains("directPort")) << "the direct port is off";
  EXPECT_FALSE(hb.contains("directPublic"));
  EXPECT_TRUE(fake_.Signaling().WaitLive(fake_.Hosts()[0].id, 1, 5s));
}

TEST_F(JoinTest, TheFourthRefusalExpiresAndAnAcceptedHeartbeatRecovers) {
  startJoin();
  ASSERT_TRUE(waitStatus(kOnline));
  auto refuse = [&](int n) {
    for (int i = 0; i < n; ++i) {
      fake_.Http().Push("/hosts/heartbeat", Reply::Json(401, R"({"error":"unauthorized"})"));
    }
  };
  // Three in a row, then an accepted one: never expired.
  refuse(3);
  ASSERT_TRUE(waitLog("controld: heartbeat: unauthorized\n", 3));
  const std::size_t beats = fake_.Http().Requests("/hosts/heartbeat").size();
  ASSERT_TRUE(fake_.Http().WaitForRequests("/hosts/heartbeat", beats + 2, 5s));
  auto before = statuses();
  EXPECT_EQ(std::count(before.begin(), before.end(), kExpired), 0);

  // Four: expired once; failures of other kinds (an error, a service that hangs up) keep it; the
  // next accepted one ends it.
  refuse(4);
  fake_.Http().Push("/hosts/heartbeat", Reply::Json(500, R"({"error":"database down"})"));
  fake_.Http().Push("/hosts/heartbeat", Reply::Dropped());
  ASSERT_TRUE(waitLog("controld: heartbeat: unauthorized\n", 7));
  ASSERT_TRUE(waitLog("controld: heartbeat: database down\n"));
  ASSERT_TRUE(waitStatus(kOnline));
  auto seen = statuses();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), kExpired), 1);
  EXPECT_EQ(seen.back(), kOnline);
  EXPECT_EQ(fake_.Http().Requests("/hosts").size(), 1u) << "no re-join with the same key";
}

TEST_F(JoinTest, ARefusedKeyWithAnotherOnDiskRejoinsWithIt) {
  authkey::Write(fakes::kTestKey);
  startJoin();
  ASSERT_TRUE(waitStatus(kOnline));
  const std::string oldID = fake_.Hosts()[0].id;
  ASSERT_TRUE(fake_.Signaling().WaitLive(oldID, 1, 5s));

  authkey::Write(kSecondKey);
  fake_.RevokeKey(fakes::kTestKey);
  ASSERT_TRUE(fake_.Http().WaitForRequests("/hosts", 2, 5s));
  auto reg = fake_.Http().Requests("/hosts")[1];
  EXPECT_EQ(reg.Bearer(), kSecondKey);
  EXPECT_EQ(count("controld: access key changed on disk — re-joining with the fresh key\n"), 1u);
  ASSERT_TRUE(waitStatus(kOnline));
  EXPECT_TRUE(fake_.Signaling().WaitLive(oldID, 0, 5s)) << "the old join's socket is closed";
  const std::string newID = session_->joined().hostID;
  EXPECT_NE(newID, oldID);
  EXPECT_TRUE(fake_.Signaling().WaitLive(newID, 1, 5s));
  const std::size_t after = fake_.Http().Requests("/hosts/heartbeat").size();
  std::this_thread::sleep_for(100ms);
  for (const auto& r : requestsSince("/hosts/heartbeat", after)) EXPECT_EQ(r.Bearer(), kSecondKey);
}

TEST_F(JoinTest, TheRegistrationLoopFollowsAChangedKeyToo) {
  fake_.RevokeKey(fakes::kTestKey);
  startJoin();
  ASSERT_TRUE(waitStatus("Offline: unauthorized"));
  authkey::Write(kSecondKey);
  ASSERT_TRUE(waitStatus(kOnline));
  EXPECT_EQ(fake_.Http().Requests("/hosts").back().Bearer(), kSecondKey);
}

TEST_F(JoinTest, ASignInReplacesAJoinStuckOnARefusedKey) {
  fake_.RevokeKey(fakes::kTestKey);
  auto stuck = startJoin();
  ASSERT_TRUE(waitLog("controld: register failed: unauthorized", 2));
  asio::co_spawn(io_, stuck->rejoin(kSecondKey), asio::detached);
  ASSERT_TRUE(waitStatus(kOnline));
  const std::size_t after = fake_.Http().Requests("/hosts").size();
  std::this_thread::sleep_for(100ms);
  auto later = requestsSince("/hosts", after);
  EXPECT_TRUE(later.empty()) << later.size() << " more registrations after the sign-in";
}

TEST_F(JoinTest, WithoutP2PNoSignalingAndNoDirectPort) {
  ScopedEnv off(kNoP2PEnv, "1");
  ScopedEnv port(kDirectPortEnv, std::to_string(sys::testing::UnusedLoopbackPort()));
  startJoin();
  ASSERT_TRUE(waitStatus(kOnline));
  ASSERT_TRUE(fake_.Http().WaitForRequests("/hosts/heartbeat", 3, 5s));
  EXPECT_FALSE(lastHeartbeat().as_object().contains("directPort"));
  EXPECT_TRUE(fake_.Http().Requests("/signal/host").empty());
  EXPECT_EQ(direct_.current(), nullptr);
  EXPECT_EQ(count("controld: P2P disabled (HARVELIN_NO_P2P) — clients will use the relay\n"), 1u);
}

TEST_F(JoinTest, TheDirectPortIsAdvertisedAndServesOffers) {
  const int port = sys::testing::UnusedLoopbackPort();
  ScopedEnv portEnv(kDirectPortEnv, std::to_string(port));
  auto stun = fakes::StunServer::Start(io_.get_executor(), {asio::ip::make_address("127.0.0.1"), 0},
                                       fakes::StunMode::normal)
                  .value();
  JoinEnv e = env();
  e.directConfig.reflexive = {net::EndpointText(stun->Endpoint()), ""};
  startJoin(fakes::kTestKey, std::move(e));
  ASSERT_TRUE(waitStatus(kOnline));
  ASSERT_TRUE(waitLog("p2p: direct endpoint publicness="));
  const std::size_t beats = fake_.Http().Requests("/hosts/heartbeat").size();
  ASSERT_TRUE(fake_.Http().WaitForRequests("/hosts/heartbeat", beats + 1, 5s));
  json::object hb = lastHeartbeat().as_object();
  EXPECT_EQ(hb.at("directPort"), json::value(port));
  EXPECT_TRUE(hb.at("directPublic").is_string());

  const std::string id = session_->joined().hostID;
  ASSERT_TRUE(fake_.Signaling().WaitLive(id, 1, 5s));
  auto answer = fake_.Signaling().Call(id, "offer", R"({"candidates":["127.0.0.1:9"]})");
  ASSERT_TRUE(answer);
  const std::string want = "127.0.0.1:" + std::to_string(port);
  bool found = false;
  for (const auto& c : answer->payload.at("candidates").as_array()) found |= c == want.c_str();
  EXPECT_TRUE(found) << answer->raw;
}

TEST_F(JoinTest, WithoutADirectPortAnOfferGetsAnEndpointOfItsOwn) {
  startJoin();
  ASSERT_TRUE(waitStatus(kOnline));
  const std::string id = session_->joined().hostID;
  ASSERT_TRUE(fake_.Signaling().WaitLive(id, 1, 5s));
  auto answer = fake_.Signaling().Call(id, "offer", R"({"candidates":["127.0.0.1:9"]})");
  ASSERT_TRUE(answer);
  if (p2p::LocalCandidates(1).empty()) GTEST_SKIP() << "no LAN address to offer";
  EXPECT_FALSE(answer->payload.at("candidates").as_array().empty()) << answer->raw;
  EXPECT_TRUE(waitLog("p2p: punch failed: ")) << "the client never punched";
}

TEST_F(JoinTest, TheRelayAgentRunsWhileJoined) {
  fakes::FakeRelay relay;
  relay.AcceptAny();
  fake_.SetRelay(relay.URL());
  startJoin();
  ASSERT_TRUE(waitStatus(kOnline));
  const std::string id = session_->joined().hostID;
  ASSERT_TRUE(fakes::FakeRelay::WaitFor([&] { return relay.HasControl(id); }, 5s));
  if (auto cancel = session_->leave()) cancel();
  EXPECT_TRUE(fakes::FakeRelay::WaitFor([&] { return !relay.HasControl(id); }, 5s));
  EXPECT_TRUE(fake_.Signaling().WaitLive(id, 0, 5s));
  const std::size_t beats = fake_.Http().Requests("/hosts/heartbeat").size();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(fake_.Http().Requests("/hosts/heartbeat").size(), beats) << "no heartbeat after";
}

}  // namespace
}  // namespace hv::hostd
