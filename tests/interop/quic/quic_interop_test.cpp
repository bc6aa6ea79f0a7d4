// Our QUIC transport against quic-go (Debian's package, built as tests/quic_peer): each side as
// server and as client, with the direct link's parameters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <thread>

#include <gnutls/crypto.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/co/coro.h"
#include "internal/net/asio_stream.h"
#include "internal/net/udp.h"
#include "internal/p2p/quic_link.h"
#include "tests/interop/noise/child_process.h"

namespace hv::quic {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using asio::ip::make_address;
using hv::testing::ChildProcess;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

std::unique_ptr<ChildProcess> startPeer(std::vector<std::string> args) {
  auto p = ChildProcess::Start(HV_QUIC_PEER, args);
  EXPECT_TRUE(p) << "cannot start " << HV_QUIC_PEER;
  return p;
}

std::string sha256(const Bytes& b) {
  unsigned char out[32];
  gnutls_hash_fast(GNUTLS_DIG_SHA256, b.data(), b.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// Timings short enough that several idle periods pass in a few seconds.
Config shortTimings() {
  auto c = p2p::QuicConfig();
  c.keepAlive = 200ms;
  c.idleTimeout = 600ms;
  return c;
}
const std::vector<std::string> kShortArgs = {"-keepalive", "200ms", "-idle", "600ms"};
// A peer frozen this long after connecting is seen gone within one keep-alive period (the idle
// timer restarts with our next ping) plus the idle time-out, and slack for a loaded machine
// under the sanitizers (still well below the 15 s idle time-out of real links).
constexpr auto kFreezeAfter = 300ms;
constexpr auto kDetectedWithin = kFreezeAfter + 200ms + 600ms + 3s;

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::shared_ptr<UdpPort> loopbackPort(asio::io_context& io) {
  return std::make_shared<UdpPort>(udp::socket(io, {make_address("127.0.0.1"), 0}));
}

asio::awaitable<void> echo(std::unique_ptr<Stream> s) {
  std::vector<char> buf(64 * 1024);
  for (;;) {
    auto n = co_await s->ReadSome(asio::buffer(buf));
    if (!n) break;
    auto ec = co_await s->WriteAll(asio::buffer(buf.data(), *n));
    if (ec) co_return;
  }
  s->ShutdownSend();
}

// Our listener, echoing every stream, served on its own thread while the test waits for the
// quic-go client to finish.
class OurServer {
 public:
  explicit OurServer(Config cfg = p2p::QuicConfig())
      : ep_(loopbackPort(io_), std::move(cfg)), guard_(asio::make_work_guard(io_)) {
    ep_.Listen(p2p::selfSignedTLS().value());
    asio::co_spawn(io_, acceptLoop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~OurServer() {
    asio::post(io_, [this] {
      conns_.clear();
      ep_.Close();
      guard_.reset();
    });
    thread_.join();
  }
  std::string Address() const { return net::EndpointText(ep_.LocalEndpoint()); }
  // Waits on the test thread until the first connection has ended; returns why and how long
  // after it was accepted.
  std::pair<error_code, Clock::duration> FirstEnd() {
    std::promise<std::pair<error_code, Clock::duration>> p;
    auto f = p.get_future();
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          while (conns_.empty()) {
            asio::steady_timer t(io_, 10ms);
            co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
          }
          auto ec = co_await conns_.front()->Done();
          p.set_value({ec, Clock::now() - acceptedAt_});
        },
        asio::detached);
    return f.get();
  }

 private:
  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto c = co_await ep_.Accept();
      if (!c) co_return;
      if (conns_.empty()) acceptedAt_ = Clock::now();
      conns_.push_back(*c);
      asio::co_spawn(io_, streams(*c), asio::detached);
    }
  }
  static asio::awaitable<void> streams(std::shared_ptr<Connection> c) {
    for (;;) {
      auto s = co_await c->AcceptStream();
      if (!s) co_return;
      asio::co_spawn(c->Executor(), echo(std::move(*s)), asio::detached);
    }
  }

  asio::io_context io_;
  Endpoint ep_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::shared_ptr<Connection>> conns_;
  Clock::time_point acceptedAt_;
  std::thread thread_;
};

TEST(QuicGoClient, TransfersOnFourStreamsEachWay) {
  OurServer server;
  auto peer = startPeer({"-mode", "client", "-connect", server.Address(), "-test", "transfer",
                         "-streams", "4", "-size", std::to_string(8 << 20)});
  std::string err;
  EXPECT_EQ(peer->ReadLine(), "OK 4 streams of 8388608 bytes");
  EXPECT_EQ(peer->Wait(&err), 0) << err;
}

TEST(QuicGoClient, TwoHundredSequentialStreams) {
  OurServer server;
  auto peer = startPeer(
      {"-mode", "client", "-connect", server.Address(), "-test", "sequential", "-count", "200"});
  std::string err;
  EXPECT_EQ(peer->ReadLine(), "OK 200 sequential streams");
  EXPECT_EQ(peer->Wait(&err), 0) << err;
}

TEST(QuicGoClient, SeesTheSelfSignedCertificateAndAlpn) {
  OurServer server;
  auto peer = startPeer({"-mode", "client", "-connect", server.Address(), "-test", "cert"});
  auto line = peer->ReadLine();
  EXPECT_EQ(peer->Wait(), 0);
  EXPECT_THAT(line, HasSubstr("cn=harvelin-p2p serial=1 curve=P-256 selfsigned=true "
                              "alpn=harvelin-p2p "));
  long long notBefore = 0, notAfter = 0;
  ASSERT_EQ(std::sscanf(line.c_str() + line.find("notBefore="), "notBefore=%lld notAfter=%lld",
                        &notBefore, &notAfter),
            2);
  const long long now = std::time(nullptr);
  EXPECT_NEAR(notBefore, now - 3600, 10);
  EXPECT_NEAR(notAfter, now + 87600LL * 3600, 10);
}

TEST(QuicGoClient, OtherAlpnIsRefused) {
  OurServer server;
  auto peer = startPeer({"-mode", "client", "-connect", server.Address(), "-alpn", "h3"});
  std::string err;
  EXPECT_EQ(peer->Wait(&err), 1);
  EXPECT_THAT(err, HasSubstr("no application protocol"));
}

TEST(QuicGoClient, KeepAliveHoldsAcrossIdlePeriods) {
  OurServer server(shortTimings());
  auto peer = startPeer(std::vector<std::string>{"-mode", "client", "-connect", server.Address(),
                                                 "-test", "idle", "-wait", "3s"} +
                        kShortArgs);
  std::string err;
  EXPECT_EQ(peer->ReadLine(), "OK after 3s idle: still here");
  EXPECT_EQ(peer->Wait(&err), 0) << err;
}

TEST(QuicGoClient, StoppedPeerIsDetectedWithinTheIdleTimeout) {
  OurServer server(shortTimings());
  auto peer = startPeer(std::vector<std::string>{"-mode", "client", "-connect", server.Address(),
                                                 "-test", "hold", "-freeze-after", "300ms"} +
                        kShortArgs);
  EXPECT_EQ(peer->ReadLine(), "CONNECTED");
  auto [ec, after] = server.FirstEnd();
  EXPECT_EQ(ec, Errc::idle_timeout);
  EXPECT_LT(after, kDetectedWithin);
  peer->Kill();
}

// quic-go as the server, our client dialing it.
class QuicGoServer : public ::testing::Test {
 protected:
  void start(std::vector<std::string> extra = {}) {
    peer_ = startPeer(std::vector<std::string>{"-mode", "server"} + extra);
    auto line = peer_->ReadLine();
    ASSERT_TRUE(line.starts_with("LISTEN ")) << line;
    std::string host, port;
    ASSERT_TRUE(net::SplitHostPort(line.substr(7), &host, &port));
    addr_ = udp::endpoint(make_address(host), static_cast<unsigned short>(std::stoi(port)));
  }
  void TearDown() override {
    if (peer_) peer_->Kill();
  }
  Result<std::shared_ptr<Connection>> dial(Config cfg = p2p::QuicConfig()) {
    return co::RunBlocking(io_, p2p::DialQUIC(loopbackPort(io_), addr_, std::move(cfg)));
  }
  asio::awaitable<Result<Bytes>> roundTrip(Connection& c, const Bytes& data) {
    auto s = co_await c.OpenStream();
    if (!s) co_return s.error();
    auto writer = [&]() -> asio::awaitable<error_code> {
      auto ec = co_await (*s)->WriteAll(asio::buffer(data));
      (*s)->ShutdownSend();
      co_return ec;
    };
    auto reader = [&]() -> asio::awaitable<Result<Bytes>> {
      Bytes got;
      std::vector<std::uint8_t> buf(64 * 1024);
      for (;;) {
        auto n = co_await (*s)->ReadSome(asio::buffer(buf));
        if (!n) {
          if (n.error() == asio::error::eof) co_return got;
          co_return n.error();
        }
        got.insert(got.end(), buf.begin(), buf.begin() + *n);
      }
    };
    auto [wec, got] = co_await (writer() && reader());
    if (wec) co_return wec;
    co_return got;
  }

  asio::io_context io_;
  std::unique_ptr<ChildProcess> peer_;
  udp::endpoint addr_;
};

TEST_F(QuicGoServer, TransfersOnFourStreamsEachWay) {
  start();
  auto c = dial();
  ASSERT_TRUE(c.has_value()) << c.error().message();
  std::vector<Bytes> data(4);
  std::mt19937 rng(5);
  for (auto& d : data) {
    d.resize(8 << 20);
    for (auto& x : d) x = static_cast<std::uint8_t>(rng());
  }
  auto results = co::RunBlocking(io_, [&]() -> asio::awaitable<std::vector<Result<Bytes>>> {
    auto [a, b, cc, d] = co_await (roundTrip(**c, data[0]) && roundTrip(**c, data[1]) &&
                                   roundTrip(**c, data[2]) && roundTrip(**c, data[3]));
    co_return std::vector<Result<Bytes>>{a, b, cc, d};
  }());
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(results[i].has_value()) << i << ": " << results[i].error().message();
    EXPECT_EQ(sha256(*results[i]), sha256(data[i])) << i;
  }
}

TEST_F(QuicGoServer, TwoHundredSequentialStreams) {
  start();
  auto c = dial();
  ASSERT_TRUE(c.has_value());
  auto n = co::RunBlocking(io_, [&]() -> asio::awaitable<int> {
    for (int i = 0; i < 200; ++i) {
      auto text = "stream " + std::to_string(i);
      Bytes msg(text.begin(), text.end());
      auto got = co_await roundTrip(**c, msg);
      if (!got || *got != msg) co_return i;
    }
    co_return 200;
  }());
  EXPECT_EQ(n, 200);
}

TEST_F(QuicGoServer, OtherAlpnFailsTheHandshake) {
  start();
  auto cfg = p2p::QuicConfig();
  cfg.alpn = "h3";
  auto c = dial(cfg);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), Errc::handshake_failed);
}

TEST_F(QuicGoServer, KeepAliveHoldsAcrossIdlePeriods) {
  start(kShortArgs);
  auto c = dial(shortTimings());
  ASSERT_TRUE(c.has_value());
  co::RunBlocking(io_, [&]() -> asio::awaitable<void> {
    asio::steady_timer t(io_, 3s);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  }());
  EXPECT_FALSE((*c)->Error()) << (*c)->ErrorText();
  const Bytes msg{'o', 'k'};
  auto got = co::RunBlocking(io_, roundTrip(**c, msg));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, msg);
}

TEST_F(QuicGoServer, StoppedServerIsDetectedWithinTheIdleTimeout) {
  start(std::vector<std::string>{"-freeze-after", "300ms"} + kShortArgs);
  auto c = dial(shortTimings());
  ASSERT_TRUE(c.has_value());
  const auto start = Clock::now();
  auto ec = co::RunBlocking(io_, (*c)->Done());
  EXPECT_EQ(ec, Errc::idle_timeout);
  EXPECT_LT(Clock::now() - start, kDetectedWithin);
}

// Real time: the direct link's own timings (keep-alive 5 s, idle time-out 15 s) over 40 s of
// silence. Runs as its own CTest test (label "long").
TEST_F(QuicGoServer, FortySecondsIdleStaysUp) {
  if (!std::getenv("HV_LONG_TESTS")) GTEST_SKIP() << "set HV_LONG_TESTS=1";
  start();
  auto c = dial();
  ASSERT_TRUE(c.has_value());
  co::RunBlocking(io_, [&]() -> asio::awaitable<void> {
    asio::steady_timer t(io_, 40s);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  }());
  EXPECT_FALSE((*c)->Error()) << (*c)->ErrorText();
  const Bytes msg{'4', '0'};
  auto got = co::RunBlocking(io_, roundTrip(**c, msg));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, msg);
}

}  // namespace
}  // namespace hv::quic
