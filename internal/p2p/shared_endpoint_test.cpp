#include "internal/p2p/shared_endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/co/coro.h"
#include "internal/net/udp.h"
#include "internal/p2p/demux_port.h"
#include "internal/p2p/punch.h"
#include "tests/fakes/stun/stun_server.h"

namespace hv::p2p {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using asio::ip::make_address;
using co::kAwait;
using fakes::StunMode;
using fakes::StunServer;
using Clock = std::chrono::steady_clock;

TEST(SharedEndpointClassify, Table) {
  struct Case {
    std::string datagram;
    DatagramKind kind;
    std::string answer;  // for reflexive answers
  } cases[] = {
      {"KX-PUNCH1", DatagramKind::probe, ""},
      {"KX-PUNCH1 and more", DatagramKind::probe, ""},
      {"KX-PUNCH", DatagramKind::quic, ""},
      {"KX-PACK01", DatagramKind::ack, ""},
      {"KX-PACK0", DatagramKind::quic, ""},
      {"KX-STUN1", DatagramKind::reflexiveAnswer, ""},
      {"KX-STUN1 ", DatagramKind::reflexiveAnswer, ""},
      {"KX-STUN1 203.0.113.9:41800", DatagramKind::reflexiveAnswer, "203.0.113.9:41800"},
      {"KX-STUN1?203.0.113.9:41800\n", DatagramKind::reflexiveAnswer, "203.0.113.9:41800\n"},
      {"KX-STUN", DatagramKind::quic, ""},
      {"", DatagramKind::quic, ""},
      {std::string("\xc0\x00\x00\x00\x01", 5), DatagramKind::quic, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Classify(c.datagram), c.kind) << c.datagram;
    if (c.kind == DatagramKind::reflexiveAnswer) {
      EXPECT_EQ(ReflexiveAnswerText(c.datagram), c.answer) << c.datagram;
    }
  }
  EXPECT_EQ(Word(Publicness::direct), "direct");
  EXPECT_EQ(Word(static_cast<Publicness>(7)), "unknown");
}

TEST(DemuxPort, HoldsAtMostItsCapacityAndKeepsOrder) {
  asio::io_context io;
  auto real = std::make_shared<quic::UdpPort>(udp::socket(io, {make_address("127.0.0.1"), 0}));
  DemuxPort port(real);
  const udp::endpoint from(make_address("192.0.2.1"), 9);
  int taken = 0;
  for (int i = 0; i < 300; ++i) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
    taken += port.Offer(b, sizeof b, from);
  }
  EXPECT_EQ(taken, 256);
  std::uint8_t buf[8];
  udp::endpoint sender;
  std::size_t segment = 7;
  for (int i = 0; i < 256; ++i) {
    auto n = port.TryReceiveFrom(asio::buffer(buf), sender, &segment);
    ASSERT_TRUE(n.has_value());
    ASSERT_EQ(*n, 2u);
    EXPECT_EQ(buf[0] | buf[1] << 8, i);
    EXPECT_EQ(sender, from);
    EXPECT_EQ(segment, 0u);
  }
  EXPECT_EQ(port.TryReceiveFrom(asio::buffer(buf), sender, &segment).error(),
            asio::error::would_block);
  EXPECT_TRUE(port.Offer(buf, 1, from));  // room again
  port.Close();
  EXPECT_FALSE(port.Offer(buf, 1, from));
  EXPECT_EQ(co::RunBlocking(io, port.WaitReadable()), asio::error::operation_aborted);
}

class SharedEndpointTest : public testing::Test {
 protected:
  std::unique_ptr<SharedEndpoint> open(SharedEndpointOptions o = {}) {
    return SharedEndpoint::Open(io_.get_executor(), 0, std::move(o)).value();
  }
  udp::endpoint loopback(const SharedEndpoint& ep) const {
    return {make_address("127.0.0.1"), static_cast<unsigned short>(ep.Port())};
  }
  udp::endpoint stun(StunMode mode, std::optional<std::string> answer = {}) {
    servers_.push_back(
        StunServer::Start(io_.get_executor(), {make_address("127.0.0.1"), 0}, mode, answer)
            .value());
    return servers_.back()->Endpoint();
  }
  template <typename T>
  T run(asio::awaitable<T> task) {
    return co::RunBlocking(io_, std::move(task));
  }
  // What arrives on `s` within `within`, one text per datagram.
  asio::awaitable<std::vector<std::string>> received(udp::socket& s, Duration within) {
    std::vector<std::string> got;
    const auto end = Clock::now() + within;
    for (;;) {
      const auto left = end - Clock::now();
      if (left <= Duration::zero()) co_return got;
      char buf[128];
      udp::endpoint from;
      auto n = co_await net::ReceiveWithin(s, asio::buffer(buf), from, left);
      if (n) got.emplace_back(buf, *n);
    }
  }
  // Dials `ep` from a fresh port, echoes `text` over one stream.
  asio::awaitable<bool> quicEcho(SharedEndpoint& ep, std::string text) {
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(
        ex,
        [&ep]() -> asio::awaitable<void> {
          auto c = co_await ep.Accept();
          if (!c) co_return;
          auto s = co_await (*c)->AcceptStream();
          if (!s) co_return;
          char buf[256];
          auto n = co_await (*s)->ReadSome(asio::buffer(buf));
          if (n) co_await (*s)->WriteAll(asio::buffer(buf, *n));
          (*s)->ShutdownSend();
          co_await (*c)->Done();
        },
        asio::detached);
    quic::Endpoint client(
        std::make_shared<quic::UdpPort>(udp::socket(ex, {make_address("127.0.0.1"), 0})),
        QuicConfig());
    auto c = co_await client.Dial(loopback(ep));
    if (!c) co_return false;
    auto s = co_await (*c)->OpenStream();
    if (!s) co_return false;
    co_await (*s)->WriteAll(asio::buffer(text));
    std::string got(text.size(), '\0');
    auto n = co_await (*s)->ReadSome(asio::buffer(got));
    (*c)->CloseWithError(0, "");
    co_return n&& got.substr(0, *n) == text;
  }

  asio::io_context io_;
  std::vector<std::unique_ptr<StunServer>> servers_;
};

// Probes are answered from the direct port whether or not a punch runs; acknowledgements and
// reflexive answers nobody asked for go nowhere; QUIC keeps working beside them.
TEST_F(SharedEndpointTest, AnswersProbesAndServesQuicOnOneSocket) {
  auto ep = open();
  udp::socket peer(io_, {make_address("127.0.0.1"), 0});
  for (std::string d : {"KX-PACK01", "KX-STUN1 198.51.100.1:1", "KX-PUNCH1xyz"}) {
    peer.send_to(asio::buffer(d), loopback(*ep));
  }
  auto got = run(received(peer, 300ms));
  EXPECT_THAT(got, testing::ElementsAre("KX-PACK01"));
  EXPECT_EQ(ep->Stats().probesAnswered, 1u);
  EXPECT_TRUE(run(quicEcho(*ep, "over the direct port")));
}

// Random bytes, cut-off QUIC packets, short reflexive texts and floods cost nothing but the
// datagrams themselves: the queues stay bounded and the endpoint goes on serving.
TEST_F(SharedEndpointTest, BadInputAndFloodsLeaveItServing) {
  auto ep = open();
  udp::socket peer(io_, {make_address("127.0.0.1"), 0});
  std::mt19937 rng(7);
  std::vector<std::string> junk = {"KX-STUN1", "KX-STUN", "K", ""};
  std::string initial(1200, '\0');
  initial[0] = '\xc0';
  initial[4] = '\x01';  // version 1, then nothing that parses
  for (std::size_t cut : {5, 6, 30, 1199}) junk.push_back(initial.substr(0, cut));
  for (int i = 0; i < 300; ++i) {
    std::string d(1 + rng() % 200, '\0');
    for (auto& ch : d) ch = static_cast<char>(rng());
    junk.push_back(d);
  }
  // In runs the socket's receive buffer can hold, a probe after each.
  std::size_t acks = 0;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < junk.size(); ++i) {
      peer.send_to(asio::buffer(junk[i]), loopback(*ep));
      if (i % 20 == 19) {
        peer.send_to(asio::buffer(kPunchReq), loopback(*ep));
        acks += run(received(peer, 5ms)).size();
      }
    }
  }
  EXPECT_GT(acks, 0u);
  EXPECT_EQ(ep->Stats().probesAnswered, acks + 0u);
  EXPECT_TRUE(run(quicEcho(*ep, "still here")));
  udp::socket late(io_, {make_address("127.0.0.1"), 0});
  late.send_to(asio::buffer(kPunchReq), loopback(*ep));
  EXPECT_THAT(run(received(late, 200ms)), testing::ElementsAre("KX-PACK01"));
}

// Runs of datagrams sent with segmentation offload come off the socket dozens at a time; a burst
// of them bigger than the QUIC queue, read while QUIC is idle, still reaches QUIC whole.
TEST_F(SharedEndpointTest, ABurstOfDatagramRunsIsNotDropped) {
  auto ep = open();
  quic::UdpPort peer(udp::socket(io_, {make_address("127.0.0.1"), 0}));
  const std::string datagrams(50 * 1000, '\x40');  // short-header packets for no connection
  for (int i = 0; i < 6; ++i) {
    ASSERT_FALSE(peer.TrySendTo(asio::buffer(datagrams), loopback(*ep), 1000));
  }
  io_.run_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ep->Stats().quicDropped, 0u);
}

TEST_F(SharedEndpointTest, ReflexiveTakesTheFreshAnswer) {
  auto ep = open();
  const auto server = stun(StunMode::normal);
  udp::socket other(io_, {make_address("127.0.0.1"), 0});
  other.send_to(asio::buffer(std::string("KX-STUN1 192.0.2.1:1")), loopback(*ep));
  run(received(other, 50ms));  // the stale answer is queued by now
  EXPECT_EQ(run(ep->reflexive(server, 1s)), "127.0.0.1:" + std::to_string(ep->Port()));
  const auto start = Clock::now();
  EXPECT_EQ(run(ep->reflexive(stun(StunMode::silent), 200ms)), "");
  EXPECT_GE(Clock::now() - start, 200ms);
}

// Only the queried server is heard, and only when its text is an address and port: a flood of
// forged answers from elsewhere names no candidate and sets no publicness, whether the real
// server answers or stays silent.
TEST_F(SharedEndpointTest, ReflexiveHearsOnlyTheQueriedServerAndOnlyAnAddress) {
  SharedEndpointOptions o;
  o.reflexiveTimeout = 200ms;
  o.onLocalInterface = [](std::string_view) { return false; };
  o.lanCandidates = [](int) { return std::vector<std::string>{"10.0.0.2:1"}; };
  auto ep = open(o);
  udp::socket attacker(io_, {make_address("127.0.0.1"), 0});
  const std::string forged = "KX-STUN1 6.6.6.6:1\n2026/01/01 00:00:00 FORGED\n";
  auto flood = [&](Duration during) -> asio::awaitable<void> {
    const auto end = Clock::now() + during;
    asio::steady_timer gap(co_await asio::this_coro::executor);
    while (Clock::now() < end) {
      for (std::string d : {forged, std::string("KX-STUN1 6.6.6.6:1\n")}) {
        attacker.send_to(asio::buffer(d), loopback(*ep));
      }
      gap.expires_after(2ms);
      co_await gap.async_wait(kAwait);
    }
  };
  auto discoverDuringFlood = [&](udp::endpoint s1, udp::endpoint s2) {
    return run([&]() -> asio::awaitable<Discovery> {
      co_return co_await (ep->Discover(s1, s2) && flood(450ms));
    }());
  };
  auto silent = discoverDuringFlood(stun(StunMode::silent), stun(StunMode::silent));
  EXPECT_EQ(silent.publicness, Publicness::unknown);
  EXPECT_THAT(silent.candidates, testing::ElementsAre("10.0.0.2:1"));
  auto real = discoverDuringFlood(stun(StunMode::normal, "203.0.113.9:50123"),
                                  stun(StunMode::normal, "203.0.113.9:50123"));
  EXPECT_EQ(real.publicness, Publicness::cone);
  EXPECT_THAT(real.candidates, testing::ElementsAre("10.0.0.2:1", "203.0.113.9:50123"));
  EXPECT_GT(ep->Stats().reflexiveDropped, 0u);

  // What the queried server itself may say.
  struct Case {
    std::string answer;
    std::string want;
  } cases[] = {
      {"203.0.113.9:41800", "203.0.113.9:41800"},
      {"[2001:db8::1]:7", "[2001:db8::1]:7"},
      {"6.6.6.6:1\n2026/01/01 00:00:00 FORGED", ""},
      {"6.6.6.6:1 6.6.6.7:2", ""},
      {"host.example:1", ""},
      {"203.0.113.9", ""},
      {"203.0.113.9:0", ""},
      {"203.0.113.9:65536", ""},
      {"203.0.113.9:+1", ""},
      {"203.0.113.9:01", ""},
      {"2001:db8::1:7", ""},
      {"[203.0.113.9]:7", ""},
      {"[fe80::1%eth0]:7", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(ep->reflexive(stun(StunMode::normal, c.answer), 100ms)), c.want) << c.answer;
  }
}

// Publicness from what the two servers saw; `{port}` stands for the endpoint's own port.
TEST_F(SharedEndpointTest, DiscoverPublicnessTable) {
  struct Case {
    const char* name;
    std::optional<std::string> first;   // nullopt: silent
    std::optional<std::string> second;  // nullopt: silent
    bool secondGiven;
    bool onInterface;
    Publicness want;
  } cases[] = {
      {"same port as bound", "203.0.113.9:{port}", "203.0.113.9:{port}", true, false,
       Publicness::direct},
      {"same other port", "203.0.113.9:50123", "203.0.113.9:50123", true, false, Publicness::cone},
      {"ports differ", "203.0.113.9:50123", "203.0.113.9:50124", true, false, Publicness::nated},
      {"second silent", "203.0.113.9:{port}", std::nullopt, true, false, Publicness::nated},
      {"no second server", "203.0.113.9:{port}", std::nullopt, false, false, Publicness::nated},
      {"own address", "203.0.113.9:50123", "203.0.113.9:50124", true, true, Publicness::direct},
      {"first silent", std::nullopt, "203.0.113.9:50123", true, true, Publicness::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    SharedEndpointOptions o;
    o.reflexiveTimeout = 300ms;
    o.onLocalInterface = [&](std::string_view ip) {
      asked.emplace_back(ip);
      return c.onInterface;
    };
    o.lanCandidates = [](int port) {
      return std::vector<std::string>{"10.0.0.2:" + std::to_string(port)};
    };
    auto ep = open(o);
    auto fill = [&](std::string t) {
      if (auto at = t.find("{port}"); at != std::string::npos) {
        t.replace(at, 6, std::to_string(ep->Port()));
      }
      return t;
    };
    auto server = [&](const std::optional<std::string>& answer) {
      return answer ? stun(StunMode::normal, fill(*answer)) : stun(StunMode::silent);
    };
    const auto s1 = server(c.first);
    std::optional<udp::endpoint> s2;
    if (c.secondGiven) s2 = server(c.second);
    const auto start = Clock::now();
    auto d = run(ep->Discover(s1, s2));
    EXPECT_EQ(d.publicness, c.want);
    std::vector<std::string> want = {"10.0.0.2:" + std::to_string(ep->Port())};
    if (c.first) {
      want.push_back(fill(*c.first));
      EXPECT_THAT(asked, testing::ElementsAre("203.0.113.9"));
    } else {
      EXPECT_GE(Clock::now() - start, 300ms);
      EXPECT_TRUE(asked.empty());
    }
    EXPECT_EQ(d.candidates, want);
  }
}

TEST_F(SharedEndpointTest, PunchSendsFiveBurstsAndCloseEndsEverything) {
  SharedEndpointOptions o;
  o.punchGap = 40ms;
  auto ep = open(o);
  udp::socket a(io_, {make_address("127.0.0.1"), 0}), b(io_, {make_address("127.0.0.1"), 0});
  ep->Punch({a.local_endpoint(), b.local_endpoint()});
  auto [ga, gb] =
      run(asio::awaitable<std::tuple<std::vector<std::string>, std::vector<std::string>>>(
          received(a, 400ms) && received(b, 400ms)));
  EXPECT_EQ(ga, std::vector<std::string>(5, "KX-PUNCH1"));
  EXPECT_EQ(gb, std::vector<std::string>(5, "KX-PUNCH1"));

  // A waiting query and a waiting accept end at the close; a second close changes nothing.
  auto silent = stun(StunMode::silent);
  auto [answer, accepted] = run([&]() -> asio::awaitable<std::tuple<std::string, bool>> {
    asio::steady_timer t(co_await asio::this_coro::executor, 50ms);
    auto closer = [&]() -> asio::awaitable<bool> {
      co_await t.async_wait(kAwait);
      ep->Close();
      ep->Close();
      co_return true;
    };
    auto [text, conn, _] = co_await (ep->reflexive(silent, 5s) && ep->Accept() && closer());
    co_return std::tuple{text, conn.has_value()};
  }());
  EXPECT_EQ(answer, "");
  EXPECT_FALSE(accepted);
  ep->Punch({a.local_endpoint()});
  EXPECT_TRUE(run(received(a, 100ms)).empty());
}

// An offer of thousands of candidates probes only the first kMaxPunchCandidates, and punches
// beyond the limiter's rate send nothing.
TEST_F(SharedEndpointTest, PunchObeysTheCandidateCapAndTheRate) {
  PunchLimiter limiter(2);
  SharedEndpointOptions o;
  o.punchBursts = 1;
  o.punchLimiter = &limiter;
  auto ep = open(o);
  std::vector<udp::socket> sockets;
  std::vector<udp::endpoint> candidates;
  for (std::size_t i = 0; i < kMaxPunchCandidates + 8; ++i) {
    sockets.emplace_back(io_, udp::endpoint{make_address("127.0.0.1"), 0});
    candidates.push_back(sockets.back().local_endpoint());
  }
  for (int i = 0; i < 2000; ++i) candidates.push_back(candidates.back());
  ep->Punch(candidates);
  io_.run_for(100ms);
  auto probed = [&](std::size_t i) {
    error_code ec;
    return sockets[i].available(ec) > 0;
  };
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    EXPECT_EQ(probed(i), i < kMaxPunchCandidates) << i;
  }
  udp::socket late(io_, {make_address("127.0.0.1"), 0});
  ep->Punch({late.local_endpoint()});  // the second of this second: admitted
  ep->Punch({late.local_endpoint()});  // the third: refused
  EXPECT_EQ(run(received(late, 150ms)).size(), 1u);
}

TEST_F(SharedEndpointTest, PortOutsideTheRangeFailsTheBind) {
  for (int port : {-5, 65536, 70000}) {
    EXPECT_FALSE(SharedEndpoint::Open(io_.get_executor(), port).has_value()) << port;
  }
}

}  // namespace
}  // namespace hv::p2p
