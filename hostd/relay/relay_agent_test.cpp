#include "hostd/relay/relay_agent.h"

#include <future>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/error.hpp>

#include "hostd/control/remoteconfig.h"
#include "hostd/daemon/test_daemon.h"
#include "hostd/relay/relay_wire.h"
#include "internal/co/coro.h"
#include "internal/e2e/conn.h"
#include "internal/e2e/host_key.h"
#include "internal/net/buffered_stream.h"
#include "internal/net/ws_stream.h"
#include "internal/sys/test_env.h"
#include "internal/sys/test_log.h"
#include "tests/fakes/controld/fake_controld.h"
#include "tests/fakes/relay/fake_relay.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using fakes::FakeRelay;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Duration = RelayAgentOptions::Duration;

constexpr char kToken[] = "tok-0123456789abcdef";

TEST(RelayWire, AddressesEscapeAndDropTrailingSlashes) {
  for (std::string base : {"wss://r.example", "wss://r.example/", "wss://r.example///"}) {
    EXPECT_EQ(agentURL(base, "h 1&=/", "s &=/"),
              "wss://r.example/agent?host=h+1%26%3D%2F&secret=s+%26%3D%2F");
    EXPECT_EQ(dataURL(base, "p+1"), "wss://r.example/data?pair=p%2B1");
  }
}

TEST(RelayWire, Labels) {
  EXPECT_EQ(pairingLabel("abcde"), "relay/abcde");
  EXPECT_EQ(pairingLabel("0123456789abcdefghij"), "relay/01234567");
  EXPECT_EQ(pairingLabel("a\nb\x1b[2Jc9"), "relay/ab[2Jc");
}

TEST(RelayWire, SecretMaskedRawAndEscaped) {
  EXPECT_EQ(maskSecret("dial ws://r/agent?host=h&secret=s+%26x: refused (s &x)", "s &x"),
            "dial ws://r/agent?host=h&secret=****: refused (****)");
  EXPECT_EQ(maskSecret("secret=", ""), "secret=");
}

TEST(RelayWire, OpenMessages) {
  struct Case {
    std::string text;
    bool decodes;
    std::string type, pair, query;
  } cases[] = {
      {R"({"type":"open","pair":"p1","query":"a=1&b=2"})", true, "open", "p1", "a=1&b=2"},
      {R"({"TYPE":"open","Pair":"p1","extra":[1]})", true, "open", "p1", ""},
      {R"({"type":"close"})", true, "close", "", ""},
      {R"({"type":"open","pair":5})", false},
      {"not json", false},
      {"[]", false},
  };
  for (const auto& c : cases) {
    auto m = decodeOpenMsg(c.text);
    ASSERT_EQ(m.has_value(), c.decodes) << c.text;
    if (!m) continue;
    EXPECT_EQ(m->type, c.type);
    EXPECT_EQ(m->pair, c.pair);
    EXPECT_EQ(m->query, c.query);
  }
}

// How a relay client's socket ended: its messages, then the close.
struct ClientEnd {
  std::vector<std::string> binary;
  bool closeFrame = false;
  std::uint16_t code = 0;
  std::string reason;
};

// Runs the agent on a thread of its own against the fake relay, with retry waits shortened
// (their lengths recorded) and usage events recorded.
class RelayAgentTest : public ::testing::Test {
 protected:
  RelayAgentTest() {
    relay_.Accept("h1", "s1");
    auto env = std::make_shared<BridgeEnv>();
    env->session = {.token = kToken,
                    .sessiondAddr = sys::testing::UnusedLoopbackAddress(),
                    .pool = pool_.get_executor()};
    env->attach.pool = pool_.get_executor();
    // A file channel that echoes.
    env->serveFiles = [](net::ByteStream& rw) -> asio::awaitable<void> {
      char buf[4096];
      for (;;) {
        auto n = co_await rw.ReadSome(asio::buffer(buf));
        if (!n) break;
        auto ec = co_await rw.WriteAll(asio::buffer(buf, *n));
        if (ec) break;
      }
      rw.Close();
    };
    env_ = env;
    thread_ = std::thread([this] { io_.run(); });
  }
  ~RelayAgentTest() override {
    if (running_) {
      asio::post(io_, [this] { stop_.emit(asio::cancellation_type::terminal); });
      stopped_.get_future().wait();
    }
    work_.reset();
    thread_.join();
    setActiveHostRC(nullptr);
  }

  void start(RelayAgentSettings settings = {}, RelayAgentOptions options = {}) {
    if (settings.relayBase.empty()) settings = {relay_.URL(), "h1", "s1"};
    options.retryWait = [this](Duration d) -> asio::awaitable<void> {
      {
        std::lock_guard lock(mu_);
        delays_.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
      }
      asio::steady_timer t(co_await asio::this_coro::executor, 5ms);
      co_await t.async_wait(co::kAwait);
    };
    options.track = [this](std::string_view name, boost::json::object props) {
      std::lock_guard lock(mu_);
      events_.push_back(std::string(name) + "/" + std::string(props["kind"].as_string()));
    };
    running_ = true;
    asio::co_spawn(io_, runAgent(settings, env_, options),
                   asio::bind_cancellation_slot(
                       stop_.slot(), [this](std::exception_ptr) { stopped_.set_value(); }));
  }
  std::vector<long> delays() {
    std::lock_guard lock(mu_);
    return delays_;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  int agentDials() {
    int n = 0;
    for (const auto& u : relay_.Upgrades()) n += u.path == "/agent" && u.status == 101;
    return n;
  }
  void waitConnected(int dials = 1) {
    ASSERT_TRUE(
        FakeRelay::WaitFor([&] { return agentDials() >= dials && relay_.HasControl("h1"); }, 5s));
  }

  std::shared_ptr<net::WsConn> dial(const std::string& query) {
    auto c = co::BlockOn(io_.get_executor(), net::DialWs(relay_.URL() + "/h/h1/ws?" + query));
    EXPECT_TRUE(c) << c.error().message();
    return c ? std::shared_ptr<net::WsConn>(std::move(*c)) : nullptr;
  }
  void send(net::WsConn& c, std::string_view bytes) {
    EXPECT_FALSE(co::BlockOn(io_.get_executor(), c.Write(net::WsType::binary, bytes)));
  }
  // The next binary message ("" once the socket has ended).
  std::string next(net::WsConn& c) {
    auto m = co::BlockOn(io_.get_executor(), c.Read());
    return m ? m->data : "";
  }
  ClientEnd readToEnd(net::WsConn& c) {
    ClientEnd end;
    for (;;) {
      auto m = co::BlockOn(io_.get_executor(), c.Read());
      if (!m) {
        end.closeFrame = m.error() == boost::beast::websocket::error::closed;
        end.code = c.CloseCode();
        end.reason = c.CloseReason();
        return end;
      }
      if (m->type == net::WsType::binary) end.binary.push_back(m->data);
    }
  }

  // The remote configuration with these parameters becomes the active one.
  void activeConfig(bool requireE2E, bool blocked) {
    fakeControld_.SetConfigParam("require_e2e", "bool", requireE2E);
    fakeControld_.SetConfigParam("block_build", "int", blocked ? 99999999 : 0);
    auto rc = std::make_shared<HostRemoteConfig>(fakeControld_.URL(), "", net::HttpClient(5s));
    co::BlockOn(io_.get_executor(), rc->refresh());
    setActiveHostRC(rc);
  }

  FakeRelay relay_;
  fakes::FakeControld fakeControld_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  asio::thread_pool pool_{2};  // after io_: goes first, so no blocking call outlives io_
  std::thread thread_;
  std::shared_ptr<const BridgeEnv> env_;
  asio::cancellation_signal stop_;
  std::promise<void> stopped_;
  bool running_ = false;
  std::mutex mu_;
  std::vector<long> delays_;
  std::vector<std::string> events_;
};

TEST_F(RelayAgentTest, BacksOffWithoutResetAndCountsOneEventPerOutage) {
  relay_.RefuseNext(6);
  start();
  waitConnected();
  EXPECT_THAT(delays(), ElementsAre(1, 2, 4, 8, 16, 16));
  EXPECT_THAT(events(), ElementsAre("err/relay"));
  relay_.DropControl();
  waitConnected(2);
  EXPECT_THAT(delays(), ElementsAre(1, 2, 4, 8, 16, 16, 16));
  EXPECT_THAT(events(), ElementsAre("err/relay", "err/relay"));
}

TEST_F(RelayAgentTest, DialsEscapedAddressesWithoutTheSecretInLogs) {
  sys::testing::LogCapture log;
  relay_.Accept("h 1&=/", "s &=/");
  relay_.RefuseNext(1);
  relay_.ForcePairs({"p &=/"});
  start({relay_.URL() + "//", "h 1&=/", "s &=/"});
  ASSERT_TRUE(FakeRelay::WaitFor([&] { return relay_.HasControl("h 1&=/"); }, 5s));
  auto c = co::BlockOn(io_.get_executor(),
                       net::DialWs(relay_.URL() + "/h/h%201%26%3D%2F/ws?kind=files&token=x"));
  ASSERT_TRUE(c);
  readToEnd(**c);
  std::vector<std::string> dialled;
  for (const auto& u : relay_.Upgrades()) dialled.push_back(u.path + "?" + u.rawQuery);
  EXPECT_THAT(dialled,
              ElementsAre("/agent?host=h+1%26%3D%2F&secret=s+%26%3D%2F",
                          "/agent?host=h+1%26%3D%2F&secret=s+%26%3D%2F",
                          "/h/h%201%26%3D%2F/ws?kind=files&token=x", "/data?pair=p+%26%3D%2F"));
  EXPECT_THAT(log.text(), HasSubstr("relay agent: dial "));
  EXPECT_THAT(log.text(), HasSubstr("(retry in 1s)"));
  EXPECT_THAT(log.text(), Not(HasSubstr("s+%26")));
  EXPECT_THAT(log.text(), Not(HasSubstr("s &=/")));
}

TEST_F(RelayAgentTest, IgnoresJunkControlMessages) {
  start();
  waitConnected();
  EXPECT_TRUE(relay_.Inject("h1", {net::WsType::binary, "\x01\x02"}));
  EXPECT_TRUE(relay_.Inject("h1", {net::WsType::text, "not json"}));
  EXPECT_TRUE(relay_.Inject("h1", {net::WsType::text, R"({"type":"close","pair":"x"})"}));
  EXPECT_TRUE(relay_.Inject("h1", {net::WsType::text, R"({"type":"open","pair":"nope"})"}));
  auto c = dial(std::string("kind=files&token=") + kToken);
  EXPECT_EQ(next(*c), "{\"type\":\"files\",\"ok\":true}\n");
  EXPECT_EQ(agentDials(), 1);
}

// Plaintext clients by their query and the host's configuration; the first binary message (the
// files acknowledgement) and how the socket ended.
TEST_F(RelayAgentTest, DispatchesPlaintextClients) {
  struct Case {
    std::string name;
    bool requireE2E, blocked;
    std::string query;
    std::string first;  // first binary message, "" for none
    std::uint16_t code;
    std::string reason;
  } cases[] = {
      {"files", false, false, "kind=files&token=" + std::string(kToken),
       "{\"type\":\"files\",\"ok\":true}\n", 1000, ""},
      {"files, wrong token", false, false, "kind=files&token=x", "", 1008, "unauthorized"},
      {"no token", false, false, "shell=bash", "", 1008, "unauthorized"},
      {"required beats token", true, false, "token=x&shell=bash", "", 1008, "e2e required"},
      {"e2e=true is plaintext", true, false, "e2e=true&token=" + std::string(kToken), "", 1008,
       "e2e required"},
      {"blocked", false, true, "token=" + std::string(kToken), "", 1008, "host_too_low"},
      {"session bridge", false, false, "shell=bash&token=" + std::string(kToken), "", 1011,
       "sessiond unavailable"},
  };
  start();
  waitConnected();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    activeConfig(c.requireE2E, c.blocked);
    auto ws = dial(c.query);
    ASSERT_TRUE(ws);
    if (!c.first.empty()) {
      EXPECT_EQ(next(*ws), c.first);
      co::BlockOn(io_.get_executor(), ws->Close(1000, ""));
      continue;
    }
    ClientEnd end = readToEnd(*ws);
    EXPECT_TRUE(end.binary.empty());
    EXPECT_TRUE(end.closeFrame);
    EXPECT_EQ(end.code, c.code);
    EXPECT_EQ(end.reason, c.reason);
  }
}

// Relay-only hosts have no identity: an end-to-end client's magic is closed unanswered, while a
// plaintext stream gets the stream bridge's reply lines in binary messages.
TEST_F(RelayAgentTest, EndToEndClientsGoToTheStreamBridge) {
  start();
  waitConnected();
  auto magic = dial("e2e=1");
  send(*magic, "HVE2E1\n");
  ClientEnd end = readToEnd(*magic);
  EXPECT_TRUE(end.binary.empty());

  auto plain = dial("e2e=1");
  send(*plain, "{\"token\":");
  send(*plain, "\"x\"}\n");
  EXPECT_EQ(next(*plain), "{\"ok\":false,\"error\":\"unauthorized\"}\n");
  end = readToEnd(*plain);
  EXPECT_TRUE(end.closeFrame);
  EXPECT_EQ(end.code, 1000);
}

// A forward whose target sends its reply and closes ends the client's socket with the close
// handshake (1000) after every byte, not by dropping it.
TEST_F(RelayAgentTest, AForwardTheTargetEndsClosesTheSocketAfterItsBytes) {
  asio::io_context targetIo;
  asio::ip::tcp::acceptor acceptor(targetIo, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string reply(1700, 'r');
  std::thread target([&] {
    auto s = acceptor.accept();
    asio::write(s, asio::buffer(reply));
  });
  start();
  waitConnected();
  auto c = dial("e2e=1");
  send(*c, std::string(R"({"kind":"forward","fwdDir":"remote","fwdTarget":"127.0.0.1:)") +
               std::to_string(acceptor.local_endpoint().port()) + R"(","token":")" + kToken +
               "\"}\n");
  EXPECT_EQ(next(*c), "{\"type\":\"forward\",\"ok\":true}\n");
  ClientEnd end = readToEnd(*c);
  target.join();
  std::string got;
  for (const auto& b : end.binary) got += b;
  EXPECT_EQ(got, reply);
  EXPECT_TRUE(end.closeFrame);
  EXPECT_EQ(end.code, 1000);
}

TEST_F(RelayAgentTest, PairingsOutliveTheControlSocket) {
  start();
  waitConnected();
  auto a = dial(std::string("kind=files&token=") + kToken);
  auto b = dial(std::string("kind=files&token=") + kToken);
  EXPECT_EQ(next(*a), "{\"type\":\"files\",\"ok\":true}\n");
  EXPECT_EQ(next(*b), "{\"type\":\"files\",\"ok\":true}\n");
  relay_.DropControl();
  waitConnected(2);
  send(*a, "to a");
  send(*b, "to b");
  EXPECT_EQ(next(*a), "to a");
  EXPECT_EQ(next(*b), "to b");
  EXPECT_EQ(relay_.LivePairs(), 2);
}

TEST_F(RelayAgentTest, KeepaliveDropsARelayThatStopsAnswering) {
  relay_.StopReading(true);
  RelayAgentOptions options;
  options.keepalive = {.interval = 50ms, .pongTimeout = 100ms};
  start({}, options);
  waitConnected();
  relay_.StopReading(false);
  waitConnected(2);
  EXPECT_THAT(events(), ElementsAre("err/relay"));
}

TEST_F(RelayAgentTest, StopsWithItsPairings) {
  start();
  waitConnected();
  auto a = dial(std::string("kind=files&token=") + kToken);
  EXPECT_EQ(next(*a), "{\"type\":\"files\",\"ok\":true}\n");
  asio::post(io_, [this] { stop_.emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(stopped_.get_future().wait_for(5s), std::future_status::ready);
  running_ = false;
  EXPECT_EQ(readToEnd(*a).binary.size(), 0u);
}

// Once the host has its identity, an end-to-end client's attach record and the daemon's answer
// travel encrypted through the relay.
TEST_F(RelayAgentTest, EndToEndClientReachesASessionOnceTheHostHasItsIdentity) {
  sys::testing::TempDir home;
  sys::testing::ScopedEnv homeEnv("HOME", home.path());
  sys::testing::ScopedEnv configEnv("XDG_CONFIG_HOME", home / "cfg");
  e2e::setE2EIdentity("h1");
  const e2e::E2EIdentity identity = e2e::e2eIdentity();
  ASSERT_TRUE(identity.ready);
  hostd::testing::FakeDaemon daemon(
      [](const ipc::Request& r) { return ipc::Response{.ok = true, .id = r.id, .resumed = true}; });
  auto env = std::make_shared<BridgeEnv>(*env_);
  env->session.sessiondAddr = daemon.address();
  env_ = env;
  start();
  waitConnected();
  auto ws = dial("e2e=1");
  ASSERT_TRUE(ws);
  std::string line;
  co::BlockOn(io_.get_executor(), [&]() -> asio::awaitable<void> {
    net::WsByteStream stream(ws);
    const std::vector<std::uint8_t> hostPub(identity.key.pub.begin(), identity.key.pub.end());
    const e2e::KeyPair own = e2e::GenerateKeyPair().value();
    const std::string hostID = "h1";
    auto conn = co_await e2e::ClientConn(stream, hostPub, own, hostID);
    if (!conn) co_return;
    const std::string record = std::string(R"({"token":")") + kToken +
                               R"(","session":"s9"})"
                               "\n";
    (void)co_await (*conn)->WriteAll(asio::buffer(record));
    net::BufferedStream in(**conn);
    auto got = co_await in.ReadLine(4096);
    if (got) line = std::string(*got);
  }());
  EXPECT_EQ(line, R"({"type":"session","id":"s9","resumed":true})");
}

}  // namespace
}  // namespace hv::hostd
