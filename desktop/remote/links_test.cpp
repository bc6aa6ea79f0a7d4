// The direct and relay dials of a terminal session against scripted hosts: the offer, the punch
// and QUIC on loopback, the fake relay over TLS, with and without the end-to-end layer.
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>

#include "desktop/remote/attach.h"
#include "desktop/remote/direct_dial.h"
#include "desktop/remote/relay_dial.h"
#include "desktop/remote/session_dials.h"
#include "desktop/remote/test_hosts.h"
#include "internal/ipc/ipc.h"
#include "internal/net/ws_stream.h"
#include "internal/p2p/punch.h"

namespace hv::desktop::remote {
namespace {

namespace asio = boost::asio;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace testing;

constexpr const char* kSession = R"({"type":"session","id":"s9","resumed":false})";

// What a started link delivered.
struct Delivered {
  std::mutex mu;
  std::string data;
  std::vector<std::string> events;
  LinkSink sink() {
    return {.onData =
                [this](std::string_view b) {
                  std::lock_guard lock(mu);
                  data += b;
                },
            .onEvent =
                [this](std::string e) {
                  std::lock_guard lock(mu);
                  events.push_back(std::move(e));
                }};
  }
  std::string text() {
    std::lock_guard lock(mu);
    return data;
  }
};

Timings quick() {
  Timings t;
  t.quicHandshake = 1s;
  t.punch = 2s;
  t.reflexiveQuery = 200ms;
  t.ping = 100ms;
  t.pong = 100ms;
  return t;
}

SessionParams params(std::string ctlBase, std::optional<e2e::Key> key = std::nullopt) {
  return {.ctlBase = std::move(ctlBase),
          .accountToken = "acct",
          .host = {.hostId = "h1", .token = "tok"},
          .shell = "bash",
          .cols = 120,
          .rows = 30,
          .e2ePub = key};
}

DialEnv envFor(const std::string& relayURL = "", std::shared_ptr<asio::ssl::context> tls = {}) {
  return {.regionRelay = [relayURL] { return relayURL; },
          .regionStun = [] { return std::string(); },
          .reflexive = {"", ""},
          .defaultRelayHost = "relay.invalid",
          .tls = std::move(tls)};
}

class SignalConnect : public ::testing::Test {
 protected:
  TextResult<std::vector<std::string>> offer(Duration budget = 5s) {
    DirectTarget t{.ctlBase = control_.URL(), .accountToken = "acct", .hostId = "h1"};
    return io_.run(
        signalConnect(t, {"192.0.2.2:5000", "[2001:db8::5]:5000"}, Clock::now() + budget));
  }
  fakes::FakeHttpServer control_{[](const fakes::Request&) { return fakes::Reply::Json(404, ""); }};
  IoThread io_;
};

TEST_F(SignalConnect, AnswersErrorsAndTheRequestItSends) {
  struct Case {
    fakes::Reply reply;
    std::string want;  // "" for the candidates
  };
  const Case cases[] = {
      {fakes::Reply::Json(200, R"({"answer":{"candidates":["127.0.0.1:41800","[::1]:41800"]}})"),
       ""},
      {fakes::Reply::Json(403, R"({"error":"host offline"})"), "signal: host offline"},
      {fakes::Reply::Json(200, R"({"answer":{"candidates":[]},"error":""})"), "no host candidates"},
      {fakes::Reply::Json(200, "{}"), "no host candidates"},
      {fakes::Reply::Json(502, "<html>bad gateway</html>"), "no host candidates"},
      {fakes::Reply::Json(200, R"({"answer":{"candidates":[7]},"error":"x"})"), "signal: x"},
      {fakes::Reply::Json(200, std::string(100000, ' ') + "{}"), "no host candidates"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    control_.Push("/signal/connect", c.reply);
    auto r = offer();
    if (c.want.empty()) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_THAT(*r, ElementsAre("127.0.0.1:41800", "[::1]:41800"));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.want);
    }
  }
  auto req = control_.Requests("/signal/connect").front();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.body,
            R"({"hostId":"h1","offer":{"candidates":["192.0.2.2:5000","[2001:db8::5]:5000"]}})");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.Header("Authorization"), "Bearer acct");
}

TEST_F(SignalConnect, NoAnswerIsATransportErrorWithinTheBudget) {
  control_.Push("/signal/connect", fakes::Reply::Dropped());
  auto dropped = offer();
  ASSERT_FALSE(dropped);
  EXPECT_THAT(dropped.error().text, StartsWith("Post \"" + control_.URL() + "/signal/connect\": "));
  fakes::Reply slow = fakes::Reply::Json(200, "{}");
  slow.delay = 3000ms;
  control_.Push("/signal/connect", slow);
  auto start = Clock::now();
  auto late = offer(300ms);
  EXPECT_FALSE(late);
  EXPECT_LT(Clock::now() - start, 2s);
}

// The direct dial of a session against a host on a shared endpoint.
class DirectDial : public ::testing::Test {
 protected:
  DirectDial()
      : hostKey_(*e2e::GenerateKeyPair()), host_([this](net::ByteStream& s) {
          std::lock_guard lock(mu_);
          return serveMaybeE2E(s, presented_.value_or(hostKey_), "h1", script_, sawMagic_);
        }) {}

  e2e::Key pub() const { return hostKey_.pub; }

  DialOutcome dial(std::shared_ptr<remoteSession> s, Duration budget = 10s) {
    return io_.run(dialP2P(*s, envFor(), Clock::now() + budget));
  }

  std::mutex mu_;
  e2e::KeyPair hostKey_;
  std::optional<e2e::KeyPair> presented_;  // a host presenting another key
  std::shared_ptr<std::promise<std::string>> line_ = std::make_shared<std::promise<std::string>>();
  StreamScript script_ = answerAttach(kSession, ipc::EncodeFrame(1, "hi from host"), line_);
  std::shared_ptr<std::atomic<bool>> sawMagic_ = std::make_shared<std::atomic<bool>>(false);
  DirectHost host_;
  IoThread io_;
};

// Without the host's key the attach line opens the stream; with it, the stream begins with the
// magic and the attach line travels inside the end-to-end layer. Output reaches the sink.
TEST_F(DirectDial, WithAndWithoutTheHostKey) {
  for (bool withKey : {false, true}) {
    SCOPED_TRACE(withKey ? "with the key" : "without a key");
    {
      std::lock_guard lock(mu_);
      line_ = std::make_shared<std::promise<std::string>>();
      script_ = answerAttach(kSession, ipc::EncodeFrame(1, "hi from host"), line_);
      *sawMagic_ = false;
    }
    auto key = withKey ? std::optional(pub()) : std::nullopt;
    DialOutcome r = dial(testSession(io_.ex(), params(host_.controlURL(), key), quick()));
    ASSERT_TRUE(r.link) << r.error;
    EXPECT_EQ(r.id, "s9");
    EXPECT_TRUE(r.link->direct);
    EXPECT_EQ(r.link->e2e, withKey);
    EXPECT_EQ(*sawMagic_, withKey);
    EXPECT_EQ(
        line_->get_future().get(),
        R"({"cols":120,"config":null,"events":true,"proxy":"","rows":30,"session":"","shell":"bash","target":"","token":"tok"})");
    Delivered got;
    r.link->start(got.sink());
    EXPECT_TRUE(fakes::FakeRelay::WaitFor([&] { return got.text() == "hi from host"; }, 5000ms));
    r.link->close();
    io_.run(r.link->waitDone());
  }
}

// A host that answers with another key fails the handshake; both attempts are made and the
// control service is asked twice.
TEST_F(DirectDial, WrongHostKeyFailsTheHandshake) {
  {
    std::lock_guard lock(mu_);
    presented_ = *e2e::GenerateKeyPair();
  }
  auto s = testSession(io_.ex(), params(host_.controlURL(), pub()), quick());
  DialOutcome r = dial(s);
  EXPECT_FALSE(r.link);
  EXPECT_THAT(r.error, StartsWith("e2e: "));
  EXPECT_EQ(host_.control().Requests("/signal/connect").size(), 2u);
}

// Every host candidate in badPeers: all are punched again.
TEST_F(DirectDial, AllCandidatesBadArePunchedAgain) {
  auto s = testSession(io_.ex(), params(host_.controlURL()), quick());
  s->badPeers.insert("127.0.0.1:" + std::to_string(host_.port()));
  DialOutcome r = dial(s);
  ASSERT_TRUE(r.link) << r.error;
  r.link->close();
}

// The budget already spent, or a configuration that is not JSON: no attempt starts.
TEST_F(DirectDial, NothingStartsWithoutBudgetOrWithABadConfig) {
  auto s = testSession(io_.ex(), params(host_.controlURL()), quick());
  DialOutcome r = io_.run(dialP2P(*s, envFor(), Clock::now() - 1ms));
  EXPECT_EQ(r.error, "p2p exhausted");
  SessionParams bad = params(host_.controlURL());
  bad.config = "{not json";
  r = dial(testSession(io_.ex(), bad, quick()));
  EXPECT_THAT(r.error, StartsWith("attach: config is not JSON"));
  EXPECT_TRUE(host_.control().Requests().empty());
}

// A peer that answers probes but speaks no QUIC: "quic handshake timed out", and it is bad from
// then on.
TEST(DirectDialQuic, SilentPeerTimesOutAndIsMarkedBad) {
  IoThread io;
  auto socket = std::make_shared<asio::ip::udp::socket>(
      io.ex(), asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const int port = socket->local_endpoint().port();
  asio::co_spawn(
      io.ex(),
      [socket]() -> asio::awaitable<void> {
        char buf[2048];
        for (;;) {
          asio::ip::udp::endpoint from;
          auto [ec, n] = co_await socket->async_receive_from(asio::buffer(buf), from, co::kAwait);
          if (ec) co_return;
          if (p2p::IsProbe({buf, n})) {
            co_await socket->async_send_to(asio::buffer(p2p::kPunchAck), from, co::kAwait);
          }
        }
      },
      asio::detached);
  fakes::FakeHttpServer control([port](const fakes::Request&) {
    return fakes::Reply::Json(
        200, R"({"answer":{"candidates":["127.0.0.1:)" + std::to_string(port) + R"("]}})");
  });
  Timings t = quick();
  t.quicHandshake = 300ms;
  t.p2pAttempts = 1;
  auto s = testSession(io.ex(), params(control.URL()), t);
  DialOutcome r = io.run(dialP2P(*s, envFor(), Clock::now() + 10s));
  EXPECT_EQ(r.error, "quic handshake timed out");
  EXPECT_THAT(s->badPeers, ElementsAre("127.0.0.1:" + std::to_string(port)));
  io.run([](std::shared_ptr<asio::ip::udp::socket> s) -> asio::awaitable<bool> {
    s->close();
    co_return true;
  }(socket));
}

// ProbeDirectPort's probe: an address that acknowledges, IPv4 and IPv6.
TEST(ProbeDirect, AcknowledgedOnBothFamilies) {
  IoThread io;
  for (std::string ip : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(ip);
    auto socket = std::make_shared<asio::ip::udp::socket>(
        io.ex(), asio::ip::udp::endpoint(asio::ip::make_address(ip), 0));
    asio::co_spawn(
        io.ex(),
        [socket]() -> asio::awaitable<void> {
          char buf[64];
          asio::ip::udp::endpoint from;
          auto [ec, n] = co_await socket->async_receive_from(asio::buffer(buf), from, co::kAwait);
          if (!ec) co_await socket->async_send_to(asio::buffer(p2p::kPunchAck), from, co::kAwait);
        },
        asio::detached);
    auto address = directPortAddress(ip, socket->local_endpoint().port());
    ASSERT_TRUE(address);
    EXPECT_TRUE(io.run(p2p::ProbePort(*address, 2s)));
    io.run([](std::shared_ptr<asio::ip::udp::socket> s) -> asio::awaitable<bool> {
      s->close();
      co_return true;
    }(socket));
  }
}

// The host's side of a relay client: what the test scripts for the next one.
using Script = std::function<asio::awaitable<void>(std::shared_ptr<net::WsConn>, std::string)>;

// The relay dials of a session against a scripted host behind the fake relay.
class RelayDial : public ::testing::Test {
 protected:
  RelayDial()
      : hostKey_(*e2e::GenerateKeyPair()),
        host_(trust_, "h1", [this](std::shared_ptr<net::WsConn> data, std::string query) {
          return onClient(std::move(data), std::move(query));
        }) {}

  asio::awaitable<void> onClient(std::shared_ptr<net::WsConn> data, std::string query) {
    Script s;
    {
      std::lock_guard lock(mu_);
      s = script_;
    }
    co_await s(std::move(data), std::move(query));
  }
  void script(Script s) {
    std::lock_guard lock(mu_);
    script_ = std::move(s);
  }
  DialOutcome dial(std::shared_ptr<remoteSession> s, Duration budget = 5s) {
    return io_.run(dialRelay(*s, envFor(host_.url(), trust_.tls), Clock::now() + budget));
  }
  std::vector<std::string> clientUpgrades() {
    std::vector<std::string> out;
    for (const auto& u : host_.relay().Upgrades()) {
      if (u.path.starts_with("/h/")) out.push_back(u.path + "?" + u.rawQuery);
    }
    return out;
  }

  std::mutex mu_;
  Script script_;
  TestTrust trust_;
  e2e::KeyPair hostKey_;
  RelayHost host_;
  IoThread io_;
};

// The messages a scripted host received.
struct Inbox {
  std::mutex mu;
  std::vector<net::WsMessage> messages;
  std::vector<net::WsMessage> get() {
    std::lock_guard lock(mu);
    return messages;
  }
};

// Sends `messages` to the client, then reads what it sends (kept in `inbox`) until it ends.
Script plainHost(std::vector<net::WsMessage> messages, std::shared_ptr<Inbox> inbox = nullptr) {
  return
      [messages, inbox](std::shared_ptr<net::WsConn> data, std::string) -> asio::awaitable<void> {
        for (const auto& m : messages) (void)co_await data->Write(m.type, m.data);
        for (;;) {
          auto m = co_await data->Read();
          if (!m) co_return;
          if (inbox) {
            std::lock_guard lock(inbox->mu);
            inbox->messages.push_back(*m);
          }
        }
      };
}

TEST_F(RelayDial, PlainLinkSkipsWhatComesBeforeTheSessionAndSortsWhatFollows) {
  using net::WsType;
  auto inbox = std::make_shared<Inbox>();
  script(plainHost({{WsType::binary, "early bytes"},
                    {WsType::text, "not json"},
                    {WsType::text, R"({"type":"foreground","id":"x"})"},
                    {WsType::text, kSession},
                    {WsType::binary, "out "},
                    {WsType::text, R"({"type":"agent","agent":"codex","state":"done"})"},
                    {WsType::text, "plain text"},
                    {WsType::text, R"({"type":"kicked"})"}},
                   inbox));
  SessionParams p = params("");
  p.sid = "s-old";
  p.shell = "powershell.exe";
  auto s = testSession(io_.ex(), p, quick());
  DialOutcome r = dial(s);
  ASSERT_TRUE(r.link) << r.error;
  EXPECT_EQ(r.id, "s9");
  EXPECT_FALSE(r.link->direct);
  EXPECT_FALSE(r.link->e2e);
  EXPECT_THAT(clientUpgrades(),
              ElementsAre("/h/h1/ws?cols=120&events=1&rows=30&session=s-old&shell=powershell.exe&"
                          "token=tok"));
  EXPECT_TRUE(io_.run(r.link->write("ls\r")));
  EXPECT_TRUE(io_.run(r.link->resize(100, 40)));
  Delivered got;
  r.link->start(got.sink());
  io_.run(r.link->waitDone());
  EXPECT_TRUE(r.link->kicked);
  EXPECT_EQ(got.text(), "out plain text");
  EXPECT_THAT(got.events, ElementsAre(R"({"type":"agent","agent":"codex","state":"done"})"));
  ASSERT_TRUE(fakes::FakeRelay::WaitFor([&] { return inbox->get().size() >= 2; }, 5000ms));
  auto received = inbox->get();
  EXPECT_EQ(received[0].type, WsType::binary);
  EXPECT_EQ(received[0].data, "ls\r");
  EXPECT_EQ(received[1].type, WsType::text);
  EXPECT_EQ(received[1].data, R"({"cols":100,"rows":40,"type":"resize"})");
}

// What the host or the relay refuses with reaches the caller, within the budget.
TEST_F(RelayDial, RefusalsGoneAndSilence) {
  struct Case {
    std::string name;
    Script host;
    int refuse = 0;
    std::string error;
    bool gone = false;
  };
  auto closeWith = [](std::uint16_t code, std::string reason) -> Script {
    return [code, reason](std::shared_ptr<net::WsConn> data, std::string) -> asio::awaitable<void> {
      (void)co_await data->Close(code, reason);
    };
  };
  const Case cases[] = {
      {"host too low", closeWith(1008, "host_too_low"), 0,
       "websocket: close 1008 (policy violation): host_too_low"},
      {"unauthorized", closeWith(1008, "unauthorized"), 0,
       "websocket: close 1008 (policy violation): unauthorized"},
      {"gone", plainHost({{net::WsType::text, R"({"type":"gone","id":"","resumed":false})"}}), 0,
       "session-gone", true},
      {"relay refuses", plainHost({}), 1, "websocket: bad handshake (HTTP 503)"},
      {"silent host", plainHost({}), 0, "i/o timeout"},
  };
  // A configuration that is not JSON never leaves this side.
  SessionParams bad = params("");
  bad.config = "{not json";
  DialOutcome local = dial(testSession(io_.ex(), bad, quick()));
  EXPECT_THAT(local.error, StartsWith("attach: config is not JSON"));
  EXPECT_TRUE(clientUpgrades().empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.host);
    host_.relay().RefuseNext(c.refuse);
    auto s = testSession(io_.ex(), params(""), quick());
    auto start = Clock::now();
    DialOutcome r = dial(s, 1s);
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_FALSE(r.link);
    EXPECT_EQ(r.gone, c.gone);
    EXPECT_EQ(r.error, c.error);
  }
}

// A relay that stops answering pings: the keep-alive ends the link within ping and pong time.
TEST_F(RelayDial, UnansweredPingsEndTheLink) {
  host_.relay().StopReadingClients(true);
  script(plainHost({{net::WsType::text, kSession}}));
  auto s = testSession(io_.ex(), params(""), quick());
  DialOutcome r = dial(s);
  ASSERT_TRUE(r.link) << r.error;
  Delivered got;
  auto start = Clock::now();
  r.link->start(got.sink());
  io_.run(r.link->waitDone());
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_FALSE(r.link->kicked);
  EXPECT_FALSE(r.link->exited);
}

// With the host's key the relay address asks for "e2e=1" only; the handshake, the attach line
// and the frames travel inside binary messages.
TEST_F(RelayDial, EndToEndLinkCarriesTheAttachInside) {
  auto line = std::make_shared<std::promise<std::string>>();
  auto sawMagic = std::make_shared<std::atomic<bool>>(false);
  script([this, line, sawMagic](std::shared_ptr<net::WsConn> data,
                                std::string query) -> asio::awaitable<void> {
    EXPECT_EQ(query, "e2e=1");
    net::WsByteStream stream(data);
    co_await serveMaybeE2E(
        stream, hostKey_, "h1",
        answerAttach(kSession, ipc::EncodeFrame(1, "secret output") + ipc::EncodeFrame(4, ""),
                     line),
        sawMagic);
  });
  auto s = testSession(io_.ex(), params("", hostKey_.pub), quick());
  DialOutcome r = dial(s);
  ASSERT_TRUE(r.link) << r.error;
  EXPECT_TRUE(r.link->e2e);
  EXPECT_FALSE(r.link->direct);
  EXPECT_TRUE(*sawMagic);
  EXPECT_THAT(line->get_future().get(), HasSubstr(R"("token":"tok")"));
  EXPECT_THAT(clientUpgrades(), ElementsAre("/h/h1/ws?e2e=1"));
  for (const auto& m : host_.relay().Messages()) {
    EXPECT_EQ(m.message.type, net::WsType::binary);
    EXPECT_THAT(m.message.data, Not(HasSubstr("tok")));
    EXPECT_THAT(m.message.data, Not(HasSubstr("secret output")));
  }
  Delivered got;
  r.link->start(got.sink());
  io_.run(r.link->waitDone());
  EXPECT_TRUE(r.link->kicked);
  EXPECT_EQ(got.text(), "secret output");
}

// A host whose handshake reply is not Noise, or that stops after the magic: an error within the
// budget, no link.
TEST_F(RelayDial, BrokenHandshakeFailsWithinTheBudget) {
  for (bool answer : {true, false}) {
    SCOPED_TRACE(answer ? "garbage reply" : "no reply");
    script([answer](std::shared_ptr<net::WsConn> data, std::string) -> asio::awaitable<void> {
      auto first = co_await data->Read();  // the magic and message 1
      if (answer) (void)co_await data->Write(net::WsType::binary, std::string(52, 'x'));
      while (first) {
        auto m = co_await data->Read();
        if (!m) break;
      }
    });
    auto s = testSession(io_.ex(), params("", hostKey_.pub), quick());
    auto start = Clock::now();
    DialOutcome r = dial(s, 1s);
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_FALSE(r.link);
    EXPECT_FALSE(r.error.empty());
  }
}

}  // namespace
}  // namespace hv::desktop::remote
