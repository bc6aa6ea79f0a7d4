#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>

#include "hostd/adb/adb_bridge.h"
#include "hostd/adb/adb_cmd.h"
#include "hostd/adb/pairing_code.h"
#include "hostd/forward/test_peers.h"
#include "internal/co/coro.h"
#include "internal/sys/file.h"
#include "internal/sys/test_env.h"
#include "internal/sys/test_log.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using sys::testing::ScopedEnv;
using sys::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

const std::string kFakeAdbDir = HV_SOURCE_DIR "/tests/fakes/adb";

// The fake adb first on the search path, its log and its scenario in a folder of the test's.
class FakeAdb {
 public:
  FakeAdb() { scenario("{}"); }
  void scenario(const std::string& json) {
    ASSERT_FALSE(sys::WriteFileAtomic(dir_ / "scenario.json", json, 0600));
  }
  // Each call's arguments joined by blanks, addresses of this host replaced by A1, A2, ... in
  // the order they first appear (after the names in `known`).
  std::vector<std::string> calls(std::vector<std::string> known = {}) const {
    std::vector<std::string> out;
    for (const auto& entry : entries()) {
      std::string line;
      for (const auto& a : entry.at("argv").as_array()) {
        std::string arg(a.as_string());
        if (arg.starts_with("127.0.0.1:")) {
          auto it = std::find(known.begin(), known.end(), arg);
          if (it == known.end()) it = known.insert(known.end(), arg);
          arg = "A" + std::to_string(it - known.begin() + 1);
        }
        line += (line.empty() ? "" : " ") + arg;
      }
      out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> mdns() const {
    std::vector<std::string> out;
    for (const auto& e : entries()) {
      out.push_back(e.at("mdns").is_null() ? "(unset)" : std::string(e.at("mdns").as_string()));
    }
    return out;
  }
  // A new log, and with it a new count of calls per verb for the scenario.
  void clear() { std::remove((dir_ / "log").c_str()); }

 private:
  std::vector<json::object> entries() const {
    std::vector<json::object> out;
    auto text = sys::ReadFile(dir_ / "log");
    if (!text) return out;
    std::size_t start = 0;
    for (std::size_t lf; (lf = text->find('\n', start)) != std::string::npos; start = lf + 1) {
      out.push_back(json::parse(text->substr(start, lf - start)).as_object());
    }
    return out;
  }

  TempDir dir_;
  ScopedEnv path_{"PATH", kFakeAdbDir + ":/usr/bin:/bin"};
  ScopedEnv log_{"FAKEADB_LOG", dir_ / "log"};
  ScopedEnv scenario_{"FAKEADB_SCENARIO", dir_ / "scenario.json"};
};

class AdbTest : public ::testing::Test {
 protected:
  AdbTest() {
    registry_->onPeerGone([this](const std::string& peer) { bridge_->teardownADB(peer); });
  }
  template <typename T>
  T run(asio::awaitable<T> task) {
    return co::RunBlocking(io_, std::move(task));
  }
  // A phone connected and registered as the direct server does; its services echo.
  testing::Conn connectPhone() {
    auto [host, peer] = run(quic_.connect());
    registry_->registerPeerConn(host);
    asio::co_spawn(io_, testing::servePeer(peer, {}, peerLog_), asio::detached);
    phones_.push_back(peer);
    return host;
  }
  std::string setUp(const std::string& peer, const std::string& code = "",
                    const std::string& device = "dev-1") {
    return run(bridge_->serveADBSetup(device, peer, code));
  }
  // Runs the tasks a teardown started until no forward is left (at most 5 s).
  void settle() {
    for (int i = 0; i < 500 && !forwards_->Listening().empty(); ++i) {
      io_.restart();
      io_.run_for(10ms);
    }
  }
  static std::string connectedTo(const std::string& listen) {
    return "{\"msg\":\"" + listen + "\",\"state\":\"connected\"}";
  }

  sys::testing::LogCapture log_;
  FakeAdb adb_;
  asio::io_context io_;
  testing::QuicPeers quic_{io_};
  std::shared_ptr<PeerRegistry> registry_ = std::make_shared<PeerRegistry>();
  std::shared_ptr<ReverseForwards> forwards_ =
      std::make_shared<ReverseForwards>(io_.get_executor(), registry_);
  AdbTimings timings_{.checkGap = 10ms};
  std::shared_ptr<AdbBridge> bridge_ =
      std::make_shared<AdbBridge>(io_.get_executor(), registry_, forwards_, AdbProgram(), timings_);
  std::shared_ptr<testing::PeerLog> peerLog_ = std::make_shared<testing::PeerLog>();
  std::vector<testing::Conn> phones_;
};

TEST_F(AdbTest, AdbRunsWithItsArgumentsAloneAndMdnsOff) {
  ScopedEnv mdns("ADB_MDNS_AUTO_CONNECT", "1");
  const std::string odd = "$(touch /tmp/x) 'a b' ;|";
  EXPECT_EQ(run(AdbProgram().adbCmd(5s, {"connect", odd})), "connected to " + odd);
  EXPECT_THAT(adb_.calls(), ElementsAre("connect " + odd));
  EXPECT_THAT(adb_.mdns(), ElementsAre("none"));
}

TEST_F(AdbTest, OutputIsCollectedUntilTheProgramExitsAndAHangingOneIsKilled) {
  // A child left behind holds the output pipe for seconds; adb's own exit is what counts.
  adb_.scenario(R"({"connect":[{"out":"connected","holder":5}],
                    "get-state":[{"partial":"half way","delay":30}]})");
  auto start = Clock::now();
  EXPECT_EQ(run(AdbProgram().adbCmd(10s, {"connect", "127.0.0.1:1"})), "connected");
  EXPECT_LT(Clock::now() - start, 1s);

  start = Clock::now();
  EXPECT_EQ(run(AdbProgram().adbCmd(500ms, {"-s", "127.0.0.1:1", "get-state"})), "half way");
  EXPECT_LT(Clock::now() - start, 3s);
}

// A chatty adb cannot make the host keep its output without end.
TEST_F(AdbTest, OutputIsKeptUpToItsBound) {
  adb_.scenario(R"({"connect":[{"out":")" + std::string(3 << 20, 'y') + R"("}]})");
  const std::string out = run(AdbProgram().adbCmd(10s, {"connect", "127.0.0.1:1"}));
  EXPECT_EQ(out, std::string(1 << 20, 'y'));
}

TEST_F(AdbTest, AdbActionTexts) {
  adb_.scenario(R"({"connect":[" connected to x \n", {"out":"failed to connect","exit":1}],
                    "disconnect":[{"delay":30}]})");
  const AdbProgram adb(500ms);
  EXPECT_EQ(run(adb.adbAction("connect", "127.0.0.1:1")), "connected to x");
  EXPECT_EQ(run(adb.adbAction("connect", "127.0.0.1:1")), "adb connect failed: exit status 1");
  EXPECT_EQ(run(adb.adbAction("disconnect", "127.0.0.1:1")),
            "adb disconnect failed: signal: killed");
  ScopedEnv noAdb("PATH", "/usr/bin:/bin");
  EXPECT_EQ(run(adb.adbAction("connect", "127.0.0.1:1")),
            "adb connect failed: exec: \"adb\": executable file not found in $PATH");
}

TEST_F(AdbTest, SetUpOutcomes) {
  struct Case {
    std::string name, code, scenario;
    std::string state;                // the answer's state
    std::vector<std::string> calls;   // A1, A2: the forwards' addresses in order
    bool bound;                       // a binding (and its forward) stays
    std::vector<std::string> served;  // the phone's services reached (by a dialling adb)
  } cases[] = {
      {"no code", "", "{}", "connected", {"connect A1", "-s A1 get-state"}, true, {}},
      {"paired",
       "123456",
       R"({"pair":["Successfully paired to {addr} [guid=adb-x]"]})",
       "connected",
       {"pair A1 123456", "connect A2", "-s A2 get-state"},
       true,
       {}},
      {"pair and connect reach the phone",
       "123456",
       R"({"pair":[{"out":"successfully paired","dial":true}],
           "connect":[{"out":"connected to {addr}","dial":true}]})",
       "connected",
       {"pair A1 123456", "connect A2", "-s A2 get-state"},
       true,
       {"adb-pair", "adb"}},
      {"pair refused",
       "123456",
       R"({"pair":[{"out":"Failed: Wrong password or connection was dropped.","exit":1}]})",
       "pair-failed",
       {"pair A1 123456"},
       false,
       {}},
      {"ready after two checks",
       "",
       R"({"get-state":["offline","offline","device"]})",
       "connected",
       {"connect A1", "-s A1 get-state", "-s A1 get-state", "-s A1 get-state"},
       true,
       {}},
      {"stuck offline",
       "",
       R"({"get-state":["offline"]})",
       "unpaired",
       {"connect A1", "-s A1 get-state", "-s A1 get-state", "-s A1 get-state", "-s A1 get-state",
        "-s A1 get-state", "-s A1 get-state", "-s A1 get-state", "-s A1 get-state",
        "disconnect A1"},
       false,
       {}},
  };
  for (const auto& c : cases) {
    adb_.clear();
    adb_.scenario(c.scenario);
    peerLog_->attachLines.clear();
    auto phone = connectPhone();
    const std::string answer = setUp(phone->RemoteAddress(), c.code);
    auto v = json::parse(answer).as_object();
    EXPECT_EQ(v.at("state").as_string(), c.state) << c.name << ": " << answer;
    EXPECT_THAT(adb_.calls(), ElementsAreArray(c.calls)) << c.name;
    std::vector<std::string> served;
    for (const auto& line : peerLog_->attachLines) {
      served.push_back(std::string(json::parse(line).at("fwdTarget").as_string()));
    }
    EXPECT_THAT(served, ElementsAreArray(c.served)) << c.name;
    auto bound = bridge_->adbForwardFor("dev-1");
    EXPECT_EQ(bound.has_value(), c.bound) << c.name;
    if (c.state == "connected") {
      EXPECT_EQ(answer, connectedTo(bound->listen)) << c.name;
      EXPECT_THAT(forwards_->Listening(), ElementsAre(bound->listen)) << c.name;
      EXPECT_EQ(bound->peerAddr, phone->RemoteAddress());
      forwards_->StopReverseForward(bound->listen);
      bridge_->clearAdbForward("dev-1");
    } else {
      EXPECT_THAT(forwards_->Listening(), IsEmpty()) << c.name;
    }
  }
  EXPECT_TRUE(log_.has("adb: device dev-1 stuck at state \"offline\", reporting unpaired"));
  EXPECT_THAT(log_.text(), HasSubstr("adb: paired device dev-1 (peer "));
  EXPECT_THAT(log_.text(), Not(HasSubstr("123456")));  // the code is never logged
}

TEST_F(AdbTest, SetUpAnswersWithTheBindingWhileItIsADeviceAndReplacesAStaleOne) {
  const std::string peer = connectPhone()->RemoteAddress();
  const std::string first = setUp(peer);
  const std::string l = bridge_->adbForwardFor("dev-1")->listen;
  EXPECT_EQ(first, connectedTo(l));
  EXPECT_TRUE(log_.has("adb: connect device dev-1 -> " + l + ": connected to " + l));
  EXPECT_TRUE(log_.has("adb: connected device dev-1 at " + l));

  // The pairing runs, but no new forward: the bound device is still there.
  adb_.clear();
  EXPECT_EQ(setUp(peer, "123456"), connectedTo(l));
  EXPECT_THAT(adb_.calls({l}), ElementsAre("pair A2 123456", "-s A1 get-state"));
  EXPECT_THAT(forwards_->Listening(), ElementsAre(l));

  // Gone offline: disconnected, and a new forward takes its place.
  adb_.clear();
  adb_.scenario(R"({"get-state":["offline","device"]})");
  const std::string third = setUp(peer);
  const std::string l2 = bridge_->adbForwardFor("dev-1")->listen;
  EXPECT_NE(l2, l);
  EXPECT_EQ(third, connectedTo(l2));
  EXPECT_THAT(adb_.calls({l, l2}),
              ElementsAre("-s A1 get-state", "disconnect A1", "connect A2", "-s A2 get-state"));
  EXPECT_THAT(forwards_->Listening(), ElementsAre(l2));
}

TEST_F(AdbTest, WithoutADirectPeerOrWithoutAdb) {
  EXPECT_EQ(setUp(""), R"({"msg":"adb needs a direct (P2P) connection","state":"error"})");
  ScopedEnv noAdb("PATH", "/usr/bin:/bin");
  const std::string peer = connectPhone()->RemoteAddress();
  EXPECT_EQ(
      setUp(peer, "123456"),
      R"({"msg":"adb not found on the host. Install Android platform-tools and make sure adb is on PATH.","state":"no-adb"})");
  EXPECT_EQ(run(bridge_->adbStatusLine("dev-1", peer)), R"({"state":"not-connected"})");
  EXPECT_THAT(forwards_->Listening(), IsEmpty());
  // A peer that has gone: the forward cannot start.
  ScopedEnv fakeAdb("PATH", kFakeAdbDir + ":/usr/bin:/bin");
  EXPECT_EQ(setUp("127.0.0.1:9"),
            R"({"msg":"adb forward: peer 127.0.0.1:9 not connected","state":"error"})");
  EXPECT_EQ(setUp("127.0.0.1:9", "1"),
            R"({"msg":"pair forward: peer 127.0.0.1:9 not connected","state":"error"})");
}

TEST_F(AdbTest, Status) {
  adb_.scenario(R"({"get-state":["device","device","offline"]})");
  const std::string peer = connectPhone()->RemoteAddress();
  EXPECT_EQ(run(bridge_->adbStatusLine("dev-1", peer)), R"({"state":"not-connected"})");
  EXPECT_THAT(adb_.calls(), IsEmpty());
  // Without a device id the peer address is the key.
  setUp(peer, "", "");
  ASSERT_TRUE(bridge_->adbForwardFor("addr:" + peer));
  EXPECT_EQ(run(bridge_->adbStatusLine("", peer)), R"({"state":"connected"})");
  EXPECT_EQ(run(bridge_->adbStatusLine("", peer)), R"({"state":"not-connected"})");
}

TEST_F(AdbTest, APeerThatLeavesTakesItsBindingsAlong) {
  auto phone = connectPhone();
  const std::string peer = phone->RemoteAddress();
  setUp(peer, "", "dev-1");
  setUp(peer, "", "dev-2");
  const std::string l1 = bridge_->adbForwardFor("dev-1")->listen;
  const std::string l2 = bridge_->adbForwardFor("dev-2")->listen;
  adb_.clear();
  registry_->unregisterPeerConn(phone);
  settle();
  EXPECT_FALSE(bridge_->adbForwardFor("dev-1"));
  EXPECT_FALSE(bridge_->adbForwardFor("dev-2"));
  EXPECT_THAT(forwards_->Listening(), IsEmpty());
  EXPECT_THAT(adb_.calls({l1, l2}), ElementsAre("disconnect A1", "disconnect A2"));
  EXPECT_TRUE(log_.has("adb: torn down peer " + peer + " (" + l1 + ")"));
  EXPECT_TRUE(log_.has("adb: torn down peer " + peer + " (" + l2 + ")"));
}

TEST_F(AdbTest, ParallelSetUpsOfOneDeviceLeaveOneForward) {
  adb_.scenario(R"({"connect":[{"out":"connected","delay":0.3}]})");
  const std::string peer = connectPhone()->RemoteAddress();
  auto [a, b] =
      run(bridge_->serveADBSetup("dev-1", peer, "") && bridge_->serveADBSetup("dev-1", peer, ""));
  const std::string l = bridge_->adbForwardFor("dev-1")->listen;
  EXPECT_EQ(a, connectedTo(l));
  EXPECT_EQ(b, connectedTo(l));
  EXPECT_THAT(forwards_->Listening(), ElementsAre(l));
}

TEST_F(AdbTest, APeerLeavingDuringASetUpLeavesNothingBehind) {
  adb_.scenario(R"({"connect":[{"out":"connected","delay":0.5}]})");
  auto phone = connectPhone();
  const std::string peer = phone->RemoteAddress();
  const std::string answer = run([&]() -> asio::awaitable<std::string> {
    auto leave = [&]() -> asio::awaitable<void> {
      asio::steady_timer t(io_, 200ms);
      co_await t.async_wait(co::kAwait);
      registry_->unregisterPeerConn(phone);
    };
    co_return co_await (bridge_->serveADBSetup("dev-1", peer, "") && leave());
  }());
  // The forward is gone with its peer: no "connected" for it.
  EXPECT_EQ(answer,
            "{\"msg\":\"adb forward: peer " + peer + " not connected\",\"state\":\"error\"}");
  settle();
  EXPECT_FALSE(bridge_->adbForwardFor("dev-1"));
  EXPECT_THAT(forwards_->Listening(), IsEmpty());
}

TEST(PairingCode, Keys) {
  struct Case {
    std::vector<unsigned> keys;  // X key symbols
    std::string digits;
    bool complete;
  } cases[] = {
      {{0xff08}, "", false},                                  // Backspace on nothing
      {{'1', '2', '3', '4', '5'}, "12345", false},            // five: not yet
      {{'1', '2', '3', '4', '5', '6'}, "123456", true},       // six
      {{'1', '2', '3', '4', '5', '6', '7'}, "123456", true},  // a seventh is ignored
      {{0xffb0, 0xffb9, '5', 0xff08, '4'}, "094", false},     // keypad digits, Backspace
      {{'a', 0xff0d, 0xff1b, ' ', 0xffb1}, "1", false},       // other keys change nothing
      {{'1', '2', '3', '4', '5', '6', 0xff08, 0xff08}, "1234", false},
  };
  for (const auto& c : cases) {
    PairingCode code;
    for (unsigned k : c.keys) code.press(pairingKeyOf(k));
    EXPECT_EQ(code.digits(), c.digits);
    EXPECT_EQ(code.complete(), c.complete) << c.digits;
    for (std::size_t i = 0; i < PairingCode::kLength; ++i) {
      EXPECT_EQ(code.cell(i), i < c.digits.size() ? c.digits.substr(i, 1) : "");
    }
  }
  // Digits and Backspace are consumed; Return, Escape and letters are left to the dialog.
  PairingCode code;
  EXPECT_TRUE(code.press(pairingKeyOf(0xff08)));
  EXPECT_TRUE(code.press(pairingKeyOf('7')));
  EXPECT_FALSE(code.press(pairingKeyOf('x')));
  EXPECT_EQ(pairingKeyOf(0xff0d).kind, PairingKey::Kind::confirm);
  EXPECT_EQ(pairingKeyOf(0xff8d).kind, PairingKey::Kind::confirm);
  EXPECT_EQ(pairingKeyOf(0xff1b).kind, PairingKey::Kind::cancel);
}

}  // namespace
}  // namespace hv::hostd
