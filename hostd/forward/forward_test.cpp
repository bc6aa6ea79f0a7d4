#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "hostd/forward/forward_routes.h"
#include "hostd/forward/peer_registry.h"
#include "hostd/forward/reverse_forward.h"
#include "hostd/forward/reverse_stream.h"
#include "hostd/forward/test_peers.h"
#include "internal/co/coro.h"
#include "internal/net/http_client.h"
#include "internal/net/listen.h"
#include "internal/sys/test_log.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::Conn;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::PeerAnswer;
using testing::PeerLog;

class ForwardTest : public ::testing::Test {
 protected:
  template <typename T>
  T run(asio::awaitable<T> task) {
    return co::RunBlocking(io_, std::move(task));
  }
  // A connection from peer endpoint `endpoint`, registered as the direct server does, whose
  // services answer as `answer`. Returns the host's side.
  Conn addPeer(PeerAnswer answer = {}, std::size_t endpoint = 0) {
    auto [host, peer] = run(quic_.connect(endpoint));
    registry_->registerPeerConn(host);
    asio::co_spawn(io_, testing::servePeer(peer, std::move(answer), peerLog_), asio::detached);
    peerSides_.push_back(peer);
    return host;
  }
  // Everything the local client reads after writing `bytes` and ending its sending side.
  asio::awaitable<std::string> exchange(std::string listen, std::string bytes) {
    auto c = co_await net::DialTCP(listen);
    if (!c) co_return "dial failed";
    auto ec = co_await (*c)->WriteAll(asio::buffer(bytes));
    if (ec) co_return "write failed";
    (*c)->ShutdownSend();
    co_return co_await readAll(**c);
  }
  static asio::awaitable<std::string> readAll(net::ByteStream& s) {
    std::string got;
    char buf[65536];
    for (;;) {
      auto n = co_await s.ReadSome(asio::buffer(buf));
      if (!n) break;
      got.append(buf, *n);
    }
    co_return got;
  }

  sys::testing::LogCapture log_;
  asio::io_context io_;
  testing::QuicPeers quic_{io_};
  std::shared_ptr<PeerRegistry> registry_ = std::make_shared<PeerRegistry>();
  std::shared_ptr<ReverseForwards> forwards_ =
      std::make_shared<ReverseForwards>(io_.get_executor(), registry_);
  std::shared_ptr<PeerLog> peerLog_ = std::make_shared<PeerLog>();
  std::vector<Conn> peerSides_;
};

TEST_F(ForwardTest, RegistryRemovesByIdentityAndForgetsDevicesOfGonePeers) {
  std::vector<std::string> gone;
  registry_->onPeerGone([&](const std::string& peer) { gone.push_back(peer); });
  auto [old, oldPeer] = run(quic_.connect(0));
  auto [reused, reusedPeer] = run(quic_.connect(0));
  auto [other, otherPeer] = run(quic_.connect(1));
  const std::string a = old->RemoteAddress(), b = other->RemoteAddress();
  ASSERT_EQ(reused->RemoteAddress(), a);

  registry_->registerPeerConn(old);
  registry_->registerPeerConn(other);
  registry_->registerADBPeer("dev-1", a);
  registry_->registerADBPeer("dev-2", a);
  registry_->registerADBPeer("dev-3", b);
  registry_->registerADBPeer("dev-4", "127.0.0.1:9");  // no connection behind it
  std::vector<std::string> want{a, a, b};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(registry_->ListForwardPeers(), want);

  // A new connection from the same address replaces the entry; the old one's end leaves it.
  registry_->registerPeerConn(reused);
  registry_->unregisterPeerConn(old);
  EXPECT_EQ(registry_->lookupPeerConn(a), reused);
  EXPECT_EQ(registry_->ListForwardPeers(), want);
  EXPECT_THAT(gone, IsEmpty());

  registry_->unregisterPeerConn(reused);
  EXPECT_EQ(registry_->lookupPeerConn(a), nullptr);
  EXPECT_THAT(gone, ElementsAre(a));
  EXPECT_THAT(registry_->ListForwardPeers(), ElementsAre(b));
  // The devices behind the address were forgotten with it.
  registry_->registerPeerConn(old);
  EXPECT_THAT(registry_->ListForwardPeers(), ElementsAre(b));
  // A device announced again from another address moves there.
  registry_->registerADBPeer("dev-3", a);
  EXPECT_THAT(registry_->ListForwardPeers(), ElementsAre(a));
}

TEST(ResolveForwardPeer, Texts) {
  struct Case {
    std::vector<std::string> peers;
    std::string wanted;
    std::string want;  // the peer, or the error text
  } cases[] = {
      {{"1.2.3.4:5"}, "1.2.3.4:5", "1.2.3.4:5"},
      {{"1.2.3.4:5"}, "", "1.2.3.4:5"},
      {{"1.2.3.4:5", "1.2.3.4:5"}, "", "1.2.3.4:5"},  // one phone with two device ids
      {{"1.2.3.4:5"}, "x\"y", R"(peer "x\"y" not connected)"},
      {{}, "", "no connected peers (open a session from the device first)"},
      {{"a:1", "b:2", "a:1"}, "", "2 peers connected; specify one of [a:1 b:2]"},
      {{"a:1", "b:2"}, "b:2", "b:2"},
  };
  for (const auto& c : cases) {
    auto r = resolveForwardPeer(c.peers, c.wanted);
    EXPECT_EQ(r ? *r : r.error().text, c.want) << c.wanted;
  }
}

TEST(FwdAttachLine, ExactBytes) {
  EXPECT_EQ(fwdAttachLine("adb"),
            "{\"kind\":\"forward\",\"fwdDir\":\"local\",\"fwdTarget\":\"adb\"}\n");
  EXPECT_EQ(
      fwdAttachLine("<a&b>"),
      "{\"kind\":\"forward\",\"fwdDir\":\"local\",\"fwdTarget\":\"\\u003ca\\u0026b\\u003e\"}\n");
}

TEST_F(ForwardTest, OpenReverseForwardAnswers) {
  // `end`: how the peer sees the host's side end, "end" after the bytes or "reset" when refused.
  struct Case {
    std::string name;
    std::string ack;
    std::string want;  // what the opened stream reads first, or the error text
    std::string end;
  } cases[] = {
      {"accepted, bytes behind the answer",
       "{\"type\":\"x\",\"ok\":true,\"error\":\"\"}\nearly:", "early:ping", "end"},
      {"refused with a text", "{\"type\":\"forward\",\"ok\":false,\"error\":\"no such service\"}\n",
       "reverse forward rejected: no such service", "reset"},
      {"refused without one", "{\"ok\":false}\n", "reverse forward rejected", "reset"},
      {"keys in any case", "{\"OK\":true}\n", "ping", "end"},
      {"not JSON", "hello\n", "reverse forward rejected", "reset"},
      {"ok of the wrong type", "{\"ok\":\"true\"}\n", "reverse forward rejected", "reset"},
      {"an over-long line", std::string(kMaxAckLine + 10, 'x'), "read reverse ack: line too long",
       "reset"},
  };
  for (const auto& c : cases) {
    peerLog_->attachLines.clear();
    peerLog_->ends.clear();
    auto host = addPeer({.ack = c.ack});
    std::string got = run([&]() -> asio::awaitable<std::string> {
      auto s = co_await OpenReverseForward(host, "svc");
      if (!s) co_return s.error().text;
      auto ec = co_await (*s)->WriteAll(asio::buffer(std::string("ping")));
      if (ec) co_return "write failed";
      (*s)->ShutdownSend();
      co_return co_await readAll(**s);
    }());
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_THAT(peerLog_->attachLines, ElementsAre(fwdAttachLine("svc"))) << c.name;
    for (int i = 0; i < 200 && peerLog_->ends.empty(); ++i) {
      io_.restart();
      io_.run_for(10ms);
    }
    EXPECT_THAT(peerLog_->ends, ElementsAre(c.end)) << c.name;
  }
}

TEST_F(ForwardTest, OpenFailsWhenThePeerEndsTheStreamUnanswered) {
  Conn host, peer;
  std::tie(host, peer) = run(quic_.connect());
  auto got = run([&]() -> asio::awaitable<std::string> {
    auto serve = [&]() -> asio::awaitable<void> {
      auto s = co_await peer->AcceptStream();
      if (s) (*s)->Close();
      asio::steady_timer wait(io_, 5s);
      co_await wait.async_wait(co::kAwait);
    };
    using namespace asio::experimental::awaitable_operators;
    auto r = co_await (OpenReverseForward(host, "svc") || serve());
    co_return r.index() == 0 && !std::get<0>(r) ? std::get<0>(r).error().text : "opened";
  }());
  EXPECT_THAT(got, ::testing::StartsWith("read reverse ack: "));
}

TEST_F(ForwardTest, StartRefusals) {
  auto host = addPeer();
  const std::string peer = host->RemoteAddress();
  auto busy = net::Listen(io_.get_executor(), "127.0.0.1:0").value();
  const std::string busyAddr = net::EndpointText(busy.local_endpoint());
  struct Case {
    std::string peer, listen, want;
  } cases[] = {
      {"127.0.0.1:9", "", "peer 127.0.0.1:9 not connected"},
      {peer, "0.0.0.0:0", "listen 0.0.0.0:0: not a loopback address"},
      {peer, ":5555", "listen :5555: not a loopback address"},
      {peer, "192.168.1.2:5555", "listen 192.168.1.2:5555: not a loopback address"},
      {peer, "127.0.0.1:x", "listen 127.0.0.1:x: not a loopback address"},
      {peer, busyAddr, "listen " + busyAddr + ": Address already in use"},
  };
  for (const auto& c : cases) {
    auto r = forwards_->StartReverseForward(c.peer, c.listen, "svc");
    EXPECT_EQ(r ? "started " + *r : r.error().text, c.want);
  }
  EXPECT_THAT(forwards_->Listening(), IsEmpty());
}

TEST_F(ForwardTest, CarriesAConnectionBothWaysAcrossAHalfClose) {
  // The peer answers only after the local side has ended its sending: nothing of it is lost.
  auto host = addPeer({.then = PeerAnswer::late});
  const std::string peer = host->RemoteAddress();
  auto listen = forwards_->StartReverseForward(peer, "", "svc");
  ASSERT_TRUE(listen) << listen.error().text;
  EXPECT_TRUE(
      log_.has("reverse-forward: listening " + *listen + " -> peer " + peer + " target svc"));
  std::string bytes(1 << 20, '\0');
  std::mt19937 rng(7);
  for (auto& ch : bytes) ch = static_cast<char>(rng());
  EXPECT_TRUE(run(exchange(*listen, bytes)) == bytes);
  EXPECT_TRUE(log_.has("reverse-forward: piping " + *listen + " <-> peer " + peer + " target svc"));
  EXPECT_THAT(peerLog_->attachLines, ElementsAre(fwdAttachLine("svc")));
}

TEST_F(ForwardTest, ARefusalOrAGonePeerClosesTheConnection) {
  auto refusing = addPeer({.ack = "{\"ok\":false,\"error\":\"busy\"}\n"});
  const std::string peer = refusing->RemoteAddress();
  auto listen = forwards_->StartReverseForward(peer, "127.0.0.1:0", "svc").value();
  EXPECT_EQ(run(exchange(listen, "hi")), "");
  EXPECT_TRUE(log_.has("reverse-forward: open " + peer +
                       " -> svc FAILED: " + "reverse forward rejected: busy"));

  // The forward outlives its peer; its connections are closed then.
  registry_->unregisterPeerConn(refusing);
  EXPECT_EQ(run(exchange(listen, "hi")), "");
  EXPECT_TRUE(log_.has("reverse-forward: peer " + peer + " gone"));
  EXPECT_THAT(forwards_->Listening(), ElementsAre(listen));
}

TEST_F(ForwardTest, StopFreesThePortAndPipedConnectionsRunOn) {
  auto host = addPeer();
  auto listen = forwards_->StartReverseForward(host->RemoteAddress(), "", "svc").value();
  EXPECT_EQ(forwards_->StartReverseForward(host->RemoteAddress(), listen, "svc").error().text,
            "listen " + listen + ": Address already in use");
  std::string got = run([&]() -> asio::awaitable<std::string> {
    auto c = co_await net::DialTCP(listen);
    if (!c) co_return "dial failed";
    std::string out;
    char buf[16];
    for (std::string part : {"one", "two"}) {
      auto ec = co_await (*c)->WriteAll(asio::buffer(part));
      if (ec) co_return "write failed";
      std::size_t have = 0;
      while (have < part.size()) {
        auto n = co_await (*c)->ReadSome(asio::buffer(buf));
        if (!n) co_return "read failed";
        out.append(buf, *n);
        have += *n;
      }
      forwards_->StopReverseForward(listen);  // after the first round trip
    }
    co_return out;
  }());
  EXPECT_EQ(got, "onetwo");
  EXPECT_TRUE(log_.has("reverse-forward: stopped " + listen));
  EXPECT_THAT(forwards_->Listening(), IsEmpty());
  EXPECT_FALSE(run(net::DialTCP(listen)));
  // Stopping what is not forwarded does nothing.
  forwards_->StopReverseForward(listen);
}

TEST_F(ForwardTest, StopEndsAnOpenStillWaitingForThePeer) {
  auto host = addPeer({.ack = "", .then = PeerAnswer::hold});
  const std::string peer = host->RemoteAddress();
  auto listen = forwards_->StartReverseForward(peer, "", "svc").value();
  std::string got = run([&]() -> asio::awaitable<std::string> {
    auto c = co_await net::DialTCP(listen);
    if (!c) co_return "dial failed";
    while (peerLog_->attachLines.empty()) {
      asio::steady_timer t(io_, 5ms);
      co_await t.async_wait(co::kAwait);
    }
    forwards_->StopReverseForward(listen);
    co_return co_await readAll(**c);
  }());
  EXPECT_EQ(got, "");
  EXPECT_TRUE(log_.has("reverse-forward: open " + peer + " -> svc FAILED: forward stopped"));
}

// The routes on a loopback control server of their own, with adb's answers made up.
class ForwardRoutesTest : public ForwardTest {
 protected:
  ForwardRoutesTest() {
    registerForwardRoutes(
        *server_, "tok", registry_, forwards_,
        [this](std::string verb, std::string address) -> asio::awaitable<std::string> {
          adbCalls_.push_back(verb + " " + address);
          co_return "adb said <" + verb + ">";
        });
    asio::co_spawn(
        io_, [this]() -> asio::awaitable<void> { co_await server_->Serve(listener_); },
        asio::detached);
  }
  ~ForwardRoutesTest() override { run(server_->Shutdown(100ms)); }

  struct Answer {
    int status = 0;
    std::string type, body;
  };
  Answer call(const std::string& path, std::string body = "",
              std::optional<std::string> auth = "Bearer tok") {
    net::HttpRequest req{boost::beast::http::verb::post,
                         "http://" + net::EndpointText(listener_.local_endpoint()) + path,
                         {},
                         std::move(body)};
    if (auth) req.headers.emplace_back("Authorization", *auth);
    auto r = run(net::HttpClient(5s).Do(std::move(req), 1 << 20));
    if (!r) return {0, "", r.error().text};
    return {r->status, std::string(r->headers[boost::beast::http::field::content_type]), r->body};
  }
  // A phone connected from peer endpoint `endpoint` that announced `device`.
  std::string phone(const std::string& device, std::size_t endpoint = 0) {
    auto host = addPeer({}, endpoint);
    registry_->registerADBPeer(device, host->RemoteAddress());
    return host->RemoteAddress();
  }

  std::shared_ptr<HttpServer> server_ = HttpServer::Make();
  asio::ip::tcp::acceptor listener_ = net::Listen(io_.get_executor(), "127.0.0.1:0").value();
  std::vector<std::string> adbCalls_;
};

TEST_F(ForwardRoutesTest, EveryRouteWantsTheConnectToken) {
  const std::optional<std::string> refused[] = {std::nullopt, "Bearer wrong", "tok2",
                                                "Bearer ",    "bearer tok",   ""};
  for (const char* path : {"/forward/peers", "/forward/start", "/forward/stop"}) {
    for (const auto& auth : refused) {
      auto a = call(path, "{\"listen\":\"127.0.0.1:1\"}", auth);
      EXPECT_EQ(a.status, 401) << path << " " << auth.value_or("(none)");
      EXPECT_EQ(a.body, "unauthorized\n") << path;
    }
    for (const char* auth : {"Bearer tok", "tok"}) EXPECT_EQ(call(path, "", auth).status, 200);
  }
  EXPECT_THAT(adbCalls_, IsEmpty());
}

TEST_F(ForwardRoutesTest, PeersAndStartWithOnePhone) {
  auto none = call("/forward/peers");
  EXPECT_EQ(none.body, "{\"peers\":[]}\n");
  EXPECT_EQ(none.type, "application/json");
  EXPECT_EQ(call("/forward/start").body,
            "{\"error\":\"no connected peers (open a session from the device first)\"}\n");

  const std::string p = phone("dev-1");
  EXPECT_EQ(call("/forward/peers").body, "{\"peers\":[\"" + p + "\"]}\n");

  // Pairing runs no adb command; the answer names the command to run.
  auto pair = call("/forward/start", "{\"target\":\"adb-pair\"}");
  ASSERT_EQ(forwards_->Listening().size(), 1u);
  std::string l = forwards_->Listening()[0];
  EXPECT_EQ(pair.body, "{\"listen\":\"" + l + "\",\"pair\":\"adb pair " + l + "\",\"peer\":\"" + p +
                           "\",\"target\":\"adb-pair\"}\n");
  EXPECT_EQ(pair.status, 200);
  EXPECT_THAT(adbCalls_, IsEmpty());

  // Without a target: "adb", connected at once. A body that is not JSON counts as empty.
  for (const char* body : {"", "not json", "[1,2]", "{\"target\":7}"}) {
    forwards_->StopReverseForward(l);
    adbCalls_.clear();
    auto a = call("/forward/start", body);
    ASSERT_EQ(forwards_->Listening().size(), 1u) << body;
    l = forwards_->Listening()[0];
    EXPECT_EQ(a.body, "{\"adb\":\"adb said \\u003cconnect\\u003e\",\"listen\":\"" + l +
                          "\",\"peer\":\"" + p + "\",\"target\":\"adb\"}\n")
        << body;
    EXPECT_THAT(adbCalls_, ElementsAre("connect " + l));
  }
  forwards_->StopReverseForward(l);

  // Keys in any case; the listen address as asked.
  auto free = net::Listen(io_.get_executor(), "127.0.0.1:0").value();
  const std::string want = net::EndpointText(free.local_endpoint());
  free.close();
  auto a = call("/forward/start",
                "{\"LISTEN\":\"" + want + "\",\"Target\":\"<x>&\",\"PEER\":\"" + p + "\"}");
  EXPECT_EQ(a.body, "{\"adb\":\"adb said \\u003cconnect\\u003e\",\"listen\":\"" + want +
                        "\",\"peer\":\"" + p + "\",\"target\":\"\\u003cx\\u003e\\u0026\"}\n");
  EXPECT_EQ(call("/forward/start", "{\"listen\":\"0.0.0.0:5555\"}").body,
            "{\"error\":\"listen 0.0.0.0:5555: not a loopback address\"}\n");
  EXPECT_EQ(call("/forward/start", "{\"peer\":\"10.0.0.1:9\"}").body,
            "{\"error\":\"peer \\\"10.0.0.1:9\\\" not connected\"}\n");
}

TEST_F(ForwardRoutesTest, TwoPhonesNeedAPeerNamed) {
  std::vector<std::string> ps{phone("dev-1", 0), phone("dev-2", 1)};
  std::sort(ps.begin(), ps.end());
  EXPECT_EQ(call("/forward/start").body,
            "{\"error\":\"2 peers connected; specify one of [" + ps[0] + " " + ps[1] + "]\"}\n");
  auto a = call("/forward/start", "{\"peer\":\"" + ps[1] + "\",\"target\":\"adb-pair\"}");
  EXPECT_NE(a.body.find("\"peer\":\"" + ps[1] + "\""), std::string::npos) << a.body;
  EXPECT_EQ(forwards_->Listening().size(), 1u);
}

TEST_F(ForwardRoutesTest, Stop) {
  EXPECT_EQ(call("/forward/stop", "{}").body, "{\"error\":\"listen required\"}\n");
  // Only a loopback address and port reach adb's arguments.
  for (const char* bad : {"-x", "0.0.0.0:5555", "127.0.0.1:-1", "localhost:tcp"}) {
    EXPECT_EQ(call("/forward/stop", std::string("{\"listen\":\"") + bad + "\"}").body,
              std::string("{\"error\":\"listen ") + bad + ": not a loopback address\"}\n");
  }
  EXPECT_THAT(adbCalls_, IsEmpty());
  // Not forwarded: adb is still told to disconnect.
  EXPECT_EQ(call("/forward/stop", "{\"listen\":\"127.0.0.1:1\"}").body,
            "{\"adb\":\"adb said \\u003cdisconnect\\u003e\",\"ok\":true}\n");

  phone("dev-1");
  call("/forward/start", "{\"target\":\"adb-pair\"}");
  const std::string l = forwards_->Listening().at(0);
  adbCalls_.clear();
  EXPECT_EQ(call("/forward/stop", "{\"Listen\":\"" + l + "\"}").body,
            "{\"adb\":\"adb said \\u003cdisconnect\\u003e\",\"ok\":true}\n");
  EXPECT_THAT(adbCalls_, ElementsAre("disconnect " + l));
  EXPECT_THAT(forwards_->Listening(), IsEmpty());
  EXPECT_FALSE(run(net::DialTCP(l)));
}

}  // namespace
}  // namespace hv::hostd
