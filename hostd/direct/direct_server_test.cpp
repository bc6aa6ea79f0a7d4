#include "hostd/direct/direct_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "internal/co/coro.h"
#include "internal/net/buffered_stream.h"
#include "internal/net/udp.h"
#include "internal/sys/file.h"
#include "internal/sys/test_env.h"
#include "internal/sys/test_log.h"
#include "tests/fakes/stun/stun_server.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using asio::ip::make_address;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;
using sys::testing::ScopedEnv;
using sys::testing::TempDir;

TEST(DirectPortSetting, EnvironmentThenFileThenDefault) {
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> file;
    std::int64_t want;
  } cases[] = {
      {" 0 ", "5000", 0},
      {"4242", "5000", 4242},
      {"+7", std::nullopt, 7},
      {"-5", std::nullopt, -5},
      {"70000", std::nullopt, 70000},
      {"abc", std::nullopt, 41800},
      {"abc", "5000", 5000},
      {"", " 5001\n", 5001},
      {"4 2", std::nullopt, 41800},
      {std::nullopt, "0", 41800},
      {std::nullopt, "-3", 41800},
      {std::nullopt, "word", 41800},
      {std::nullopt, std::nullopt, 41800},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto file = dir / "direct-port.txt";
    if (c.file) ASSERT_FALSE(sys::WriteFileAtomic(file, *c.file, 0600));
    ScopedEnv env(kDirectPortEnv, c.env);
    EXPECT_EQ(directPortSetting(file), c.want)
        << "env " << c.env.value_or("(unset)") << " file " << c.file.value_or("(none)");
  }
}

class DirectServerTest : public testing::Test {
 protected:
  DirectServerConfig config() {
    DirectServerConfig c;
    c.pool = pool_.get_executor();
    c.portFile = dir_ / "direct-port.txt";
    c.endpoint.reflexiveTimeout = 300ms;
    c.endpoint.onLocalInterface = [](std::string_view) { return false; };
    c.bridge = [this](net::ByteStream& s, std::string label, std::string peer,
                      std::function<void()> authorized) -> asio::awaitable<void> {
      labels_.push_back(label + " " + peer);
      authorized();
      char buf[4096];
      for (;;) {
        auto n = co_await s.ReadSome(asio::buffer(buf));
        if (!n) break;
        auto ec = co_await s.WriteAll(asio::buffer(buf, *n));
        if (ec) break;
      }
      s.ShutdownSend();
    };
    return c;
  }
  std::shared_ptr<DirectServer> start(DirectServerConfig c) {
    return run(servers_.getP2PServer(io_.get_executor(), std::move(c)));
  }
  udp::endpoint stun(fakes::StunMode mode = fakes::StunMode::normal) {
    stuns_.push_back(
        fakes::StunServer::Start(io_.get_executor(), {make_address("127.0.0.1"), 0}, mode).value());
    return stuns_.back()->Endpoint();
  }
  template <typename T>
  T run(asio::awaitable<T> task) {
    return co::RunBlocking(io_, std::move(task));
  }
  void runFor(Duration d) {
    io_.restart();
    io_.run_for(d);
  }
  // A client from a port of its own: one stream, `text` echoed, then it leaves. Returns the
  // client's "ip:port" or "" on failure.
  asio::awaitable<std::string> visit(int port, std::string text) {
    quic::Endpoint client(std::make_shared<quic::UdpPort>(udp::socket(
                              co_await asio::this_coro::executor, {make_address("127.0.0.1"), 0})),
                          p2p::QuicConfig());
    auto c = co_await client.Dial({make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    if (!c) co_return "";
    auto s = co_await (*c)->OpenStream();
    if (!s) co_return "";
    auto ec = co_await (*s)->WriteAll(asio::buffer(text));
    if (ec) co_return "";
    (*s)->ShutdownSend();
    std::string got;
    char buf[4096];
    for (;;) {
      auto n = co_await (*s)->ReadSome(asio::buffer(buf));
      if (!n) break;
      got.append(buf, *n);
    }
    (*c)->CloseWithError(0, "");
    co_return got == text ? (*c)->LocalAddress() : "";
  }

  TempDir dir_;
  ScopedEnv port_{kDirectPortEnv, "0"};  // each test names its port
  sys::testing::LogCapture log_;
  asio::io_context io_;
  asio::thread_pool pool_{1};
  DirectServers servers_;
  std::vector<std::unique_ptr<fakes::StunServer>> stuns_;
  std::vector<std::string> labels_;
};

TEST_F(DirectServerTest, PortOffMeansNoEndpoint) {
  auto srv = start(config());
  EXPECT_EQ(srv->directStatus().port, 0);
  EXPECT_EQ(srv->directStatus().word, "off");
  EXPECT_TRUE(run(srv->serveOffer({"127.0.0.1:9"})).empty());
  EXPECT_TRUE(log_.has("p2p: fixed direct port disabled (HARVELIN_DIRECT_PORT=0)"));
}

// A busy or impossible port gives way to one the system picks, which becomes the next preference.
TEST_F(DirectServerTest, UnusablePortFallsBackToASystemPortAndSavesIt) {
  auto busy = net::OpenUDP(io_.get_executor(), 0).value();
  for (std::string wanted : {std::to_string(busy.local_endpoint().port()), std::string("-5")}) {
    SCOPED_TRACE(wanted);
    ScopedEnv env(kDirectPortEnv, wanted);
    DirectServers servers;
    auto srv = run(servers.getP2PServer(io_.get_executor(), config()));
    const int port = srv->directStatus().port;
    ASSERT_GT(port, 0);
    EXPECT_NE(std::to_string(port), wanted);
    EXPECT_TRUE(
        log_.has("p2p: preferred port " + wanted + " unavailable; using " + std::to_string(port)));
    EXPECT_TRUE(log_.has("p2p: fixed direct endpoint on udp/" + std::to_string(port) +
                         " (open this port in the firewall/security group for direct connects)"));
    EXPECT_EQ(sys::ReadFile(dir_ / "direct-port.txt").value(), std::to_string(port));
    struct stat st;
    ASSERT_EQ(stat((dir_ / "direct-port.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    run(srv->Shutdown());
  }
}

// Clients over time, some one after another and some eight at once, each served by the bridge
// under its own label; the server is the first one even after a later call with other settings
// and after the task that made it has ended.
TEST_F(DirectServerTest, ServesManyClientsForTheLifeOfTheProcess) {
  int registered = 0, unregistered = 0;
  auto c = config();
  c.peers.registerPeerConn = [&](const auto&) { ++registered; };
  c.peers.unregisterPeerConn = [&](const auto&) { ++unregistered; };
  std::shared_ptr<DirectServer> first;
  {
    ScopedEnv env(kDirectPortEnv, std::nullopt);  // the file's port, or 41800
    auto taken = net::OpenUDP(io_.get_executor(), 0).value();
    ASSERT_FALSE(
        sys::WriteFileAtomic(c.portFile, std::to_string(taken.local_endpoint().port()), 0600));
    taken.close();
    // The join's task makes the server and ends.
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          first = co_await servers_.getP2PServer(io_.get_executor(), c);
        },
        asio::detached);
    for (int i = 0; i < 50 && !first; ++i) runFor(10ms);
  }
  ASSERT_TRUE(first);
  auto again = start(config());
  EXPECT_EQ(again, first);
  EXPECT_EQ(servers_.current(), first);
  const int port = first->directStatus().port;
  ASSERT_GT(port, 0);

  // A client's address, or "" for one that was not served; a later client may reuse a port.
  std::multiset<std::string> clients;
  for (int i = 0; i < 10; ++i) clients.insert(run(visit(port, "sequential " + std::to_string(i))));
  for (int wave = 0; wave < 5; ++wave) {
    auto got = run([&]() -> asio::awaitable<std::vector<std::string>> {
      auto text = [&](int i) { return "wave " + std::to_string(wave) + " " + std::to_string(i); };
      auto [a, b, c, d] = co_await (visit(port, text(0)) && visit(port, text(1)) &&
                                    visit(port, text(2)) && visit(port, text(3)));
      auto [e, f, g, h] = co_await (visit(port, text(4)) && visit(port, text(5)) &&
                                    visit(port, text(6)) && visit(port, text(7)));
      co_return std::vector<std::string>{a, b, c, d, e, f, g, h};
    }());
    clients.insert(got.begin(), got.end());
  }
  EXPECT_EQ(clients.count(""), 0u);
  EXPECT_EQ(clients.size(), 50u);
  ASSERT_EQ(labels_.size(), 50u);
  for (const auto& l : labels_) {
    const auto peer = l.substr(l.find(' ') + 1);
    EXPECT_EQ(l, "p2p/" + peer + " " + peer);
    EXPECT_TRUE(clients.contains(peer)) << l;
  }
  EXPECT_EQ(registered, 50);
  for (int i = 0; i < 100 && unregistered < 50; ++i) runFor(20ms);
  EXPECT_EQ(unregistered, 50);
}

// Peers that prove nothing are bounded and closed while a real client is served beside them: at
// most kMaxDirectConnectionsPerSource connections from one address, a few streams read per
// connection before one is authorized, and a connection without an authorized stream closed at
// the deadline. The flood comes from 127.0.0.1, the client from 127.0.0.2.
TEST_F(DirectServerTest, StrangersAreBoundedAndClosedWhileAClientIsServed) {
  auto c = config();
  c.authorizeWithin = 500ms;
  c.unauthorizedStreams = 2;
  std::map<std::string, int> streams;  // per peer, streams handed to the bridge
  c.bridge = [&](net::ByteStream& s, std::string, std::string peer,
                 std::function<void()> authorized) -> asio::awaitable<void> {
    ++streams[peer];
    net::BufferedStream in(s);
    auto line = co_await in.ReadLine(64 * 1024);
    if (!line || *line != "let me in") co_return;
    authorized();
    (void)co_await s.WriteAll(asio::buffer(std::string("welcome\n")));
    co_await in.ReadLine(64);  // until the client ends the stream
  };
  ScopedEnv on(kDirectPortEnv,
               std::to_string(net::OpenUDP(io_.get_executor(), 0).value().local_endpoint().port()));
  auto srv = start(c);
  const udp::endpoint host(make_address("127.0.0.1"), static_cast<unsigned short>(srv->Port()));
  auto ex = io_.get_executor();
  quic::Config strangerConfig = p2p::QuicConfig();
  strangerConfig.handshakeTimeout = 300ms;

  struct Stranger {
    std::unique_ptr<quic::Endpoint> ep;
    std::shared_ptr<quic::Connection> conn;
    std::vector<std::unique_ptr<quic::Stream>> streams;
  };
  const std::size_t tries = p2p::kMaxDirectConnectionsPerSource + 4;
  // All dial at once, so that the bound, not the deadline, decides who gets in.
  auto flood = [&]() -> asio::awaitable<std::vector<Stranger>> {
    std::vector<Stranger> all(tries);
    std::size_t pending = tries;
    co::Waker done(ex);
    for (std::size_t i = 0; i < tries; ++i) {
      // Arguments, not captures: the coroutine outlives this closure.
      auto dial = [](Stranger& s, std::size_t i, asio::any_io_executor ex, udp::endpoint host,
                     quic::Config strangerConfig) -> asio::awaitable<void> {
        s.ep = std::make_unique<quic::Endpoint>(
            std::make_shared<quic::UdpPort>(udp::socket(ex, {make_address("127.0.0.1"), 0})),
            strangerConfig);
        auto conn = co_await s.ep->Dial(host);
        if (conn) s.conn = *conn;
        // Half of them open streams with bytes but no line; the rest open nothing at all.
        for (int k = 0; s.conn && i % 2 == 0 && k < 6; ++k) {
          auto st = co_await s.conn->OpenStream();
          if (!st) break;
          (void)co_await (*st)->WriteAll(asio::buffer(std::string(32 * 1024, 'x')));
          s.streams.push_back(std::move(*st));
        }
      };
      asio::co_spawn(ex, dial(all[i], i, ex, host, strangerConfig), [&](std::exception_ptr) {
        --pending;
        done.Wake();
      });
    }
    while (pending > 0) co_await done.Wait();
    std::erase_if(all, [](const Stranger& s) { return !s.conn; });
    co_return all;
  };
  auto client = [&]() -> asio::awaitable<std::string> {
    quic::Endpoint ep(
        std::make_shared<quic::UdpPort>(udp::socket(ex, {make_address("127.0.0.2"), 0})),
        p2p::QuicConfig());
    auto conn = co_await ep.Dial(host);
    if (!conn) co_return "no connection";
    std::string got;
    // Before the strangers' deadline and well after it, on the same connection.
    for (auto wait : {0ms, 900ms}) {
      asio::steady_timer t(ex, wait);
      co_await t.async_wait(co::kAwait);
      auto st = co_await (*conn)->OpenStream();
      if (!st) co_return got + "no stream";
      (void)co_await (*st)->WriteAll(asio::buffer(std::string("let me in\n")));
      net::BufferedStream in(**st);
      auto line = co_await in.ReadLine(64);
      got += line ? *line + ";" : "no answer;";
      (*st)->ShutdownSend();
    }
    (*conn)->CloseWithError(0, "");
    co_return got;
  };
  std::vector<Stranger> strangers;
  std::string served;
  std::tie(strangers, served) =
      run([&]() -> asio::awaitable<std::tuple<std::vector<Stranger>, std::string>> {
        co_return co_await (flood() && client());
      }());
  EXPECT_EQ(served, "welcome;welcome;");
  EXPECT_GT(strangers.size(), 0u);
  EXPECT_LE(strangers.size(), p2p::kMaxDirectConnectionsPerSource);
  // Every stranger's connection is ended by the host; their keep-alive would hold it otherwise.
  auto ended = run([&]() -> asio::awaitable<std::size_t> {
    std::size_t n = 0;
    for (auto& s : strangers) n += co_await co::WithTimeout(s.conn->Done(), 5s) ? 1 : 0;
    co_return n;
  }());
  EXPECT_EQ(ended, strangers.size());
  for (const auto& [peer, n] : streams) {
    if (peer.starts_with("127.0.0.1:")) EXPECT_LE(n, 2) << peer;
  }
  EXPECT_GT(streams.size(), 1u);
}

// The candidates of an offer come from a discovery no older than the limit; the client's
// candidates are punched.
TEST_F(DirectServerTest, OfferRediscoversOnlyWhenTheCandidatesAreOld) {
  ScopedEnv env(kDirectPortEnv, "0");
  auto c = config();
  const auto s1 = stun();
  c.reflexive = {net::EndpointText(s1), ""};
  auto now = Clock::now();
  c.now = [&] { return now; };
  c.endpoint.lanCandidates = [](int port) {
    return std::vector<std::string>{"10.0.0.2:" + std::to_string(port)};
  };
  ScopedEnv on(kDirectPortEnv,
               std::to_string(net::OpenUDP(io_.get_executor(), 0).value().local_endpoint().port()));
  auto srv = start(c);
  const int port = srv->directStatus().port;
  for (int i = 0; i < 50 && stuns_[0]->Received() == 0; ++i) runFor(10ms);
  runFor(50ms);
  EXPECT_EQ(srv->directStatus().word, "nated");
  const std::vector<std::string> want = {"10.0.0.2:" + std::to_string(port),
                                         "127.0.0.1:" + std::to_string(port)};
  EXPECT_TRUE(log_.has("p2p: direct endpoint publicness=nated, 2 candidates"));

  udp::socket client(io_, {make_address("127.0.0.1"), 0});
  struct Step {
    Duration after;
    int queries;
  } steps[] = {{10s, 1}, {301s, 2}, {10s, 2}};
  for (const auto& step : steps) {
    now += step.after;
    EXPECT_EQ(run(srv->serveOffer({net::EndpointText(client.local_endpoint()), "no port"})), want);
    EXPECT_EQ(stuns_[0]->Received(), step.queries);
  }
  char buf[64];
  udp::endpoint from;
  auto n = run(net::ReceiveWithin(client, asio::buffer(buf), from, 1s));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buf, *n), "KX-PUNCH1");
  EXPECT_EQ(from.port(), port);
}

TEST_F(DirectServerTest, SilentServersGiveLanCandidatesAndUnknown) {
  auto c = config();
  c.reflexive = {net::EndpointText(stun(fakes::StunMode::silent)),
                 net::EndpointText(stun(fakes::StunMode::silent))};
  ScopedEnv on(kDirectPortEnv,
               std::to_string(net::OpenUDP(io_.get_executor(), 0).value().local_endpoint().port()));
  auto srv = start(c);
  const auto start = Clock::now();
  auto cands = run(srv->serveOffer({}));
  EXPECT_GE(Clock::now() - start, 300ms);  // the first server's wait, in the offer's task
  EXPECT_EQ(cands, p2p::LocalCandidates(srv->directStatus().port));
  EXPECT_EQ(srv->directStatus().word, "unknown");
}

// An offer that arrives while the first call still starts the server waits for its endpoint
// rather than finding none.
TEST_F(DirectServerTest, ConcurrentFirstCallsWaitForTheStart) {
  ScopedEnv on(kDirectPortEnv,
               std::to_string(net::OpenUDP(io_.get_executor(), 0).value().local_endpoint().port()));
  auto [a, b] = run([&]() -> asio::awaitable<std::tuple<int, int>> {
    auto port = [&]() -> asio::awaitable<int> {
      auto srv = co_await servers_.getP2PServer(io_.get_executor(), config());
      co_return srv->Port();
    };
    co_return co_await (port() && port());
  }());
  EXPECT_GT(a, 0);
  EXPECT_EQ(b, a);
}

// A first server that does not resolve (a placeholder name) leaves the LAN candidates to offer,
// logged once, and the next offer within the limit does not ask again.
TEST_F(DirectServerTest, AnUnresolvableServerStillOffersLanCandidates) {
  auto c = config();
  c.reflexive = {"reflexive1.invalid:3478", ""};
  c.endpoint.lanCandidates = [](int port) {
    return std::vector<std::string>{"10.0.0.2:" + std::to_string(port)};
  };
  ScopedEnv on(kDirectPortEnv,
               std::to_string(net::OpenUDP(io_.get_executor(), 0).value().local_endpoint().port()));
  auto srv = start(c);
  const std::string lan = "10.0.0.2:" + std::to_string(srv->Port());
  EXPECT_THAT(run(srv->serveOffer({})), testing::ElementsAre(lan));
  EXPECT_THAT(run(srv->serveOffer({})), testing::ElementsAre(lan));
  const std::string text = log_.text(),
                    line =
                        "p2p: no reflexive-address server answered; direct clients get LAN "
                        "candidates only\n";
  std::size_t logged = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++logged;
  EXPECT_EQ(logged, 1u);
}

TEST_F(DirectServerTest, MappingMakesItDirectUntilRemoved) {
  auto c = config();
  int removed = 0;
  portmap::Options pm;
  pm.pool = pool_.get_executor();
  pm.lanProbe = "127.0.0.1";
  pm.find = [&](std::string, std::uint16_t) -> asio::awaitable<std::optional<portmap::PortMap>> {
    portmap::PortMap m{"UPnP", "203.0.113.5"};
    m.renew = []() -> asio::awaitable<bool> { co_return true; };
    m.remove = [&]() -> asio::awaitable<void> {
      ++removed;
      co_return;
    };
    co_return m;
  };
  c.portMap = pm;
  ScopedEnv on(kDirectPortEnv,
               std::to_string(net::OpenUDP(io_.get_executor(), 0).value().local_endpoint().port()));
  auto srv = start(c);
  for (int i = 0; i < 100 && srv->directStatus().word != "direct"; ++i) runFor(10ms);
  EXPECT_EQ(srv->directStatus().word, "direct");  // no discovery: the publicness is unknown
  EXPECT_TRUE(
      log_.has("p2p: UPnP port-map succeeded \u2014 advertising this host as directly reachable"));
  run(srv->Shutdown());
  EXPECT_EQ(removed, 1);
  EXPECT_NE(srv->directStatus().word, "direct");
}

}  // namespace
}  // namespace hv::hostd
