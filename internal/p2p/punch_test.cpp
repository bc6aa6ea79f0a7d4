#include "internal/p2p/punch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/co/coro.h"
#include "internal/net/udp.h"

namespace hv::p2p {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using asio::ip::make_address;
using Clock = std::chrono::steady_clock;

// A scripted peer on loopback: records when probes arrive and answers the first one after
// `delay` with `reply` (nothing when empty).
struct FakePeer {
  FakePeer(asio::io_context& io, std::string reply, Duration delay = {})
      : socket(io, {make_address("127.0.0.1"), 0}), reply(std::move(reply)), delay(delay) {
    asio::co_spawn(io, run(), asio::detached);
  }
  ~FakePeer() { socket.close(); }
  udp::endpoint Endpoint() const { return socket.local_endpoint(); }

  asio::awaitable<void> run() {
    std::array<char, 64> buf;
    bool answered = false;
    for (;;) {
      udp::endpoint from;
      auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buf), from, co::kAwait);
      if (ec) co_return;
      received.emplace_back(buf.data(), n);
      times.push_back(Clock::now());
      if (answered || reply.empty()) continue;
      answered = true;
      asio::steady_timer t(socket.get_executor(), delay);
      co_await t.async_wait(co::kAwait);
      socket.send_to(asio::buffer(reply), from);
    }
  }

  udp::socket socket;
  std::string reply;
  Duration delay;
  std::vector<std::string> received;
  std::vector<Clock::time_point> times;
};

class PunchTest : public testing::Test {
 protected:
  udp::socket socket() { return net::OpenUDP(io_.get_executor(), 0).value(); }
  Result<udp::endpoint> punch(udp::socket& s, std::vector<udp::endpoint> cands, Duration timeout,
                              PunchTimings t = {}) {
    return co::RunBlocking(io_, Punch(s, std::move(cands), timeout, std::move(t)));
  }
  // Loopback stands in for the internet: answers from `publicPort` count as public.
  static PunchTimings publicPort(unsigned short port) {
    PunchTimings t;
    t.preferred = [port](const udp::endpoint& ep) { return ep.port() != port; };
    return t;
  }
  asio::io_context io_;
};

TEST_F(PunchTest, NoCandidates) {
  auto s = socket();
  auto r = punch(s, {}, 1s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "no candidates to punch");
}

TEST_F(PunchTest, LoopbackAnswerReturnsAtOnce) {
  FakePeer peer(io_, std::string(kPunchAck));
  auto s = socket();
  const auto start = Clock::now();
  auto r = punch(s, {peer.Endpoint()}, 3s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, peer.Endpoint());
  EXPECT_LT(Clock::now() - start, 150ms);
}

TEST_F(PunchTest, PrivateAnswerWithinGraceBeatsPublic) {
  FakePeer pub(io_, std::string(kPunchAck));
  FakePeer priv(io_, std::string(kPunchAck), 100ms);
  auto s = socket();
  auto r = punch(s, {pub.Endpoint(), priv.Endpoint()}, 3s, publicPort(pub.Endpoint().port()));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, priv.Endpoint());
}

TEST_F(PunchTest, PublicAnswerAloneAfterGrace) {
  FakePeer pub(io_, std::string(kPunchAck));
  FakePeer silent(io_, "");
  auto s = socket();
  const auto start = Clock::now();
  auto r = punch(s, {pub.Endpoint(), silent.Endpoint()}, 3s, publicPort(pub.Endpoint().port()));
  const auto took = Clock::now() - start;
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, pub.Endpoint());
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 600ms);
}

TEST_F(PunchTest, PublicAnswerJustBeforeTheTimeOutStillTimesOut) {
  FakePeer pub(io_, std::string(kPunchAck), 200ms);
  auto s = socket();
  auto r = punch(s, {pub.Endpoint()}, 300ms, publicPort(pub.Endpoint().port()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "hole punch timed out");
}

TEST_F(PunchTest, ProbesFromThePeerAreAnsweredAndFindIt) {
  struct Case {
    std::string datagram;
    bool found;
  } cases[] = {{"KX-PUNCH1xyz", true},
               {"KX-PUNCH", false},
               {"KX-PACK01", true},
               {"KX-PACK0", false},
               {"hello", false}};
  for (const auto& c : cases) {
    FakePeer peer(io_, "");  // records our probes and acknowledgements
    auto s = socket();
    udp::socket other(io_, {make_address("127.0.0.1"), 0});
    const udp::endpoint to(make_address("127.0.0.1"), s.local_endpoint().port());
    other.send_to(asio::buffer(c.datagram), to);
    auto r = punch(s, {peer.Endpoint()}, 300ms);
    EXPECT_EQ(r.has_value(), c.found) << c.datagram;
    if (r) {
      EXPECT_EQ(*r, other.local_endpoint());
    }
    if (c.datagram.starts_with("KX-PUNCH1")) {
      std::array<char, 16> buf;
      other.non_blocking(true);
      boost::system::error_code ec;
      auto n = other.receive(asio::buffer(buf), 0, ec);
      EXPECT_EQ(std::string(buf.data(), ec ? 0 : n), kPunchAck);
    }
  }
}

TEST_F(PunchTest, ProbeScheduleAndTheSocketAfterwards) {
  FakePeer silent(io_, "");
  auto s = socket();
  const auto start = Clock::now();
  // The time-out comes just before the sixth probe is due, so a late fifth one still goes out;
  // the peer then reads what is still on its way.
  auto r = punch(s, {silent.Endpoint()}, 580ms);
  EXPECT_FALSE(r.has_value());
  io_.restart();
  io_.run_for(50ms);
  // At once, 60 ms and 120 ms, then every 200 ms: 0, 60, 120, 200, 400.
  ASSERT_EQ(silent.received.size(), 5u);
  for (auto& d : silent.received) EXPECT_EQ(d, kPunchReq);
  // The first probe goes out before the first burst is due, and both bursts before the second
  // tick (timers never fire early, but late on a loaded machine).
  EXPECT_LT(silent.times[0] - start, 60ms);
  EXPECT_LT(silent.times[2] - start, 400ms);
  // Nothing of the punch reads the socket any more: a datagram now is the caller's.
  silent.socket.send_to(asio::buffer(std::string_view("after")),
                        udp::endpoint(make_address("127.0.0.1"), s.local_endpoint().port()));
  std::array<char, 16> buf;
  udp::endpoint from;
  auto n = co::RunBlocking(io_, net::ReceiveWithin(s, asio::buffer(buf), from, 1s));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buf.data(), *n), "after");
}

TEST_F(PunchTest, CandidatesAndAttemptsAreCapped) {
  FakePeer silent(io_, "");
  auto s = socket();
  // One round only (the time-out comes before the first burst): each probe is one candidate.
  auto r = punch(s, std::vector<udp::endpoint>(kMaxPunchCandidates + 8, silent.Endpoint()), 30ms);
  EXPECT_FALSE(r.has_value());
  io_.restart();
  io_.run_for(50ms);
  EXPECT_EQ(silent.received.size(), kMaxPunchCandidates);

  PunchLimiter limiter(2);
  PunchTimings t;
  t.limiter = &limiter;
  const auto now = Clock::now();
  EXPECT_TRUE(limiter.Admit(now));
  EXPECT_TRUE(limiter.Admit(now + 500ms));
  r = punch(s, {silent.Endpoint()}, 30ms, t);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), Errc::too_many_punches);
  EXPECT_EQ(r.error().message(), "too many hole punch attempts");
  EXPECT_FALSE(limiter.Admit(now + 999ms));
  EXPECT_TRUE(limiter.Admit(now + 1000ms));  // the first has left the window
  EXPECT_FALSE(limiter.Admit(now + 1001ms));
  io_.restart();
  io_.run_for(50ms);
  EXPECT_EQ(silent.received.size(), kMaxPunchCandidates);  // the refused punch sent nothing
}

TEST_F(PunchTest, CancelledPunchLeavesTheSocketUsable) {
  FakePeer silent(io_, "");
  auto s = socket();
  std::vector<udp::endpoint> cands{silent.Endpoint()};
  auto which = co::RunBlocking(io_, [&]() -> asio::awaitable<std::size_t> {
    asio::steady_timer t(co_await asio::this_coro::executor, 100ms);
    auto v = co_await (Punch(s, cands, 5s) || t.async_wait(co::kAwait));
    co_return v.index();
  }());
  EXPECT_EQ(which, 1u);
  FakePeer peer(io_, std::string(kPunchAck));
  auto r = punch(s, {peer.Endpoint()}, 1s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, peer.Endpoint());
}

TEST_F(PunchTest, ProbePort) {
  FakePeer host(io_, std::string(kPunchAck));
  EXPECT_TRUE(co::RunBlocking(io_, ProbePort(net::EndpointText(host.Endpoint()), 1s)));

  // An acknowledgement from the right IP but another port does not count.
  struct Elsewhere {
    Elsewhere(asio::io_context& io)
        : in(io, {make_address("127.0.0.1"), 0}), out(io, {make_address("127.0.0.1"), 0}) {
      asio::co_spawn(io, run(), asio::detached);
    }
    asio::awaitable<void> run() {
      std::array<char, 64> buf;
      for (;;) {
        udp::endpoint from;
        auto [ec, n] = co_await in.async_receive_from(asio::buffer(buf), from, co::kAwait);
        if (ec) co_return;
        out.send_to(asio::buffer(kPunchAck), from);
      }
    }
    ~Elsewhere() { in.close(); }
    udp::socket in, out;
  } elsewhere(io_);
  const auto start = Clock::now();
  EXPECT_FALSE(co::RunBlocking(
      io_, ProbePort(net::EndpointText(elsewhere.in.local_endpoint()), 500ms, 100ms)));
  EXPECT_GE(Clock::now() - start, 500ms);

  FakePeer silent(io_, "");
  EXPECT_FALSE(co::RunBlocking(io_, ProbePort(net::EndpointText(silent.Endpoint()), 300ms)));
  EXPECT_GE(silent.received.size(), 1u);
  EXPECT_FALSE(co::RunBlocking(io_, ProbePort("no port here", 300ms)));
}

}  // namespace
}  // namespace hv::p2p
