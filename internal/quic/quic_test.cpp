#include "internal/quic/quic.h"
#include "internal/co/coro.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include <gnutls/crypto.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "internal/quic/test_relay.h"

namespace hv::quic {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using asio::ip::make_address;
using ConnPtr = std::shared_ptr<Connection>;
using Bytes = std::vector<std::uint8_t>;

using co::kAwait;

Bytes randomBytes(std::size_t n, unsigned seed) {
  Bytes b(n);
  std::mt19937 rng(seed);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

std::string sha256(const Bytes& b) {
  unsigned char out[32];
  gnutls_hash_fast(GNUTLS_DIG_SHA256, b.data(), b.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

asio::awaitable<void> sleepFor(Duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(kAwait);
}

// Reads until the end of the stream; the error when it ends otherwise.
asio::awaitable<Result<Bytes>> readAll(net::ByteStream& s) {
  Bytes out;
  std::vector<std::uint8_t> buf(64 * 1024);
  for (;;) {
    auto n = co_await s.ReadSome(asio::buffer(buf));
    if (!n) {
      if (n.error() == asio::error::eof) co_return out;
      co_return n.error();
    }
    out.insert(out.end(), buf.begin(), buf.begin() + *n);
  }
}

// Writes `data` in pieces and ends the sending side.
asio::awaitable<error_code> writeAll(net::ByteStream& s, const Bytes& data) {
  constexpr std::size_t kPiece = 100 * 1000;
  for (std::size_t off = 0; off < data.size(); off += kPiece) {
    auto n = std::min(kPiece, data.size() - off);
    auto ec = co_await s.WriteAll(asio::buffer(data.data() + off, n));
    if (ec) co_return ec;
  }
  s.ShutdownSend();
  co_return error_code();
}

// Sends `data` and returns what the peer sent back.
asio::awaitable<Result<Bytes>> roundTrip(net::ByteStream& s, const Bytes& data) {
  auto [wec, got] = co_await (writeAll(s, data) && readAll(s));
  if (wec) co_return wec;
  co_return got;
}

// Echoes one stream: everything read is written back; the end is passed on.
asio::awaitable<void> echo(std::unique_ptr<Stream> s) {
  std::vector<std::uint8_t> buf(64 * 1024);
  for (;;) {
    auto n = co_await s->ReadSome(asio::buffer(buf));
    if (!n) break;
    auto ec = co_await s->WriteAll(asio::buffer(buf.data(), *n));
    if (ec) co_return;
  }
  s->ShutdownSend();
}

// Echoes every stream the peer opens until the connection ends.
asio::awaitable<void> echoServer(ConnPtr c) {
  for (;;) {
    auto s = co_await c->AcceptStream();
    if (!s) co_return;
    asio::co_spawn(c->Executor(), echo(std::move(*s)), asio::detached);
  }
}

class QuicTest : public testing::Test {
 protected:
  Config config(std::string alpn = "hv-test") {
    Config c;
    c.alpn = std::move(alpn);
    return c;
  }
  std::shared_ptr<UdpPort> port(const char* ip = "127.0.0.1") {
    udp::socket s(io_, {make_address(ip), 0});
    return std::make_shared<UdpPort>(std::move(s));
  }
  std::shared_ptr<ServerCredentials> creds() {
    return ServerCredentials::SelfSigned({"hv-test", 1, -1h, 24h}).value();
  }
  template <typename T>
  T run(asio::awaitable<T> task) {
    return co::RunBlocking(io_, std::move(task));
  }
  // Accepts on `server` while `client` dials it (or `to`).
  std::pair<ConnPtr, ConnPtr> connect(Endpoint& server, Endpoint& client,
                                      std::optional<udp::endpoint> to = {}) {
    auto target = to.value_or(server.LocalEndpoint());
    auto [a, d] = run(asio::awaitable<std::tuple<Result<ConnPtr>, Result<ConnPtr>>>(
        server.Accept() && client.Dial(target)));
    EXPECT_TRUE(a.has_value()) << a.error().message();
    EXPECT_TRUE(d.has_value()) << d.error().message() << " " << ((d.has_value()) ? "" : "");
    return {a.value(), d.value()};
  }

  asio::io_context io_;
};

TEST_F(QuicTest, EchoOnOneStreamWithAddresses) {
  Endpoint server(port(), config());
  server.Listen(creds());
  Endpoint client(port(), config());
  ConnPtr sc, cc;
  std::tie(sc, cc) = connect(server, client);
  EXPECT_EQ(cc->RemoteAddress(), "127.0.0.1:" + std::to_string(server.LocalEndpoint().port()));
  EXPECT_EQ(sc->RemoteAddress(), "127.0.0.1:" + std::to_string(client.LocalEndpoint().port()));
  asio::co_spawn(io_, echoServer(sc), asio::detached);
  auto got = run([&]() -> asio::awaitable<Result<Bytes>> {
    auto s = co_await cc->OpenStream();
    if (!s) co_return s.error();
    EXPECT_EQ((*s)->RemoteAddress(), cc->RemoteAddress());
    const Bytes hello{'h', 'e', 'l', 'l', 'o'};
    co_return co_await roundTrip(**s, hello);
  }());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(std::string(got->begin(), got->end()), "hello");
}

TEST_F(QuicTest, DualStackListenerUnmapsIPv4Peers) {
  Endpoint server(port("::"), config());
  server.Listen(creds());
  Endpoint client(port(), config());
  ConnPtr sc, cc;
  std::tie(sc, cc) = connect(
      server, client, udp::endpoint(make_address("127.0.0.1"), server.LocalEndpoint().port()));
  EXPECT_EQ(sc->RemoteAddress(), "127.0.0.1:" + std::to_string(client.LocalEndpoint().port()));
}

TEST_F(QuicTest, ManyStreamsOpenedByEitherSide) {
  Endpoint server(port(), config());
  server.Listen(creds());
  Endpoint client(port(), config());
  ConnPtr sc, cc;
  std::tie(sc, cc) = connect(server, client);
  asio::co_spawn(io_, echoServer(sc), asio::detached);
  asio::co_spawn(io_, echoServer(cc), asio::detached);
  constexpr int kStreams = 60;
  int ok = 0;
  auto one = [&](ConnPtr c, int i) -> asio::awaitable<void> {
    auto data = randomBytes(50'000 + i * 1000, i);
    auto s = co_await c->OpenStream();
    if (!s) co_return;
    auto got = co_await roundTrip(**s, data);
    if (got && *got == data) ++ok;
  };
  run([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    std::vector<asio::awaitable<void>> tasks;
    for (int i = 0; i < kStreams; ++i) {
      asio::co_spawn(ex, one(i % 3 == 0 ? sc : cc, i), asio::detached);
    }
    for (int waited = 0; ok < kStreams && waited < 200; ++waited) co_await sleepFor(50ms);
  }());
  EXPECT_EQ(ok, kStreams);
}

TEST_F(QuicTest, LargeTransfersBothWaysKeepTheirBytes) {
  Endpoint server(port(), config());
  server.Listen(creds());
  Endpoint client(port(), config());
  ConnPtr sc, cc;
  std::tie(sc, cc) = connect(server, client);
  const auto up = randomBytes(32 << 20, 1);
  const auto down = randomBytes(32 << 20, 2);
  auto serverSide = [&]() -> asio::awaitable<Result<Bytes>> {
    auto s = co_await sc->AcceptStream();
    if (!s) co_return s.error();
    co_return co_await roundTrip(**s, down);
  };
  auto clientSide = [&]() -> asio::awaitable<Result<Bytes>> {
    auto s = co_await cc->OpenStream();
    if (!s) co_return s.error();
    co_return co_await roundTrip(**s, up);
  };
  auto [atServer, atClient] =
      run(asio::awaitable<std::tuple<Result<Bytes>, Result<Bytes>>>(serverSide() && clientSide()));
  ASSERT_TRUE(atServer.has_value()) << atServer.error().message();
  ASSERT_TRUE(atClient.has_value()) << atClient.error().message();
  EXPECT_EQ(sha256(*atServer), sha256(up));
  EXPECT_EQ(sha256(*atClient), sha256(down));
}

TEST_F(QuicTest, LossAndRebindingDoNotCorruptTransfers) {
  Endpoint server(port(), config());
  server.Listen(creds());
  test::Relay relay(io_, server.LocalEndpoint(), 0.05);
  Endpoint client(port(), config());
  ConnPtr sc, cc;
  std::tie(sc, cc) = connect(server, client, relay.Endpoint());
  asio::co_spawn(io_, echoServer(sc), asio::detached);
  const auto firstSource = sc->RemoteAddress();
  const auto data = randomBytes(6 << 20, 3);
  auto got = run([&]() -> asio::awaitable<Result<Bytes>> {
    auto s = co_await cc->OpenStream();
    if (!s) co_return s.error();
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(
        ex,
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < 3; ++i) {
            co_await sleepFor(300ms);
            relay.Rebind();
          }
        },
        asio::detached);
    co_return co_await roundTrip(**s, data);
  }());
  ASSERT_TRUE(got.has_value()) << got.error().message() << " " << cc->ErrorText();
  EXPECT_EQ(sha256(*got), sha256(data));
  EXPECT_GT(relay.Dropped(), 0);
  EXPECT_GE(relay.Rebinds(), 1);
  EXPECT_NE(sc->RemoteAddress(), firstSource);  // the server follows the new source port
}

TEST_F(QuicTest, WriterWaitsForFlowControlCredit) {
  auto cfg = config();
  cfg.streamWindow = cfg.maxStreamWindow = 256 * 1024;
  cfg.connWindow = cfg.maxConnWindow = 1024 * 1024;
  cfg.streamSendBuffer = 128 * 1024;
  Endpoint server(port(), cfg);
  server.Listen(creds());
  Endpoint client(port(), cfg);
  ConnPtr sc, cc;
  std::tie(sc, cc) = connect(server, client);
  const auto data = randomBytes(16 << 20, 4);
  std::size_t accepted = 0;
  bool finished = false;
  std::unique_ptr<Stream> cs;
  run([&]() -> asio::awaitable<void> {
    auto s = co_await cc->OpenStream();
    cs = std::move(*s);
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [&]() -> asio::awaitable<void> {
          for (std::size_t off = 0; off < data.size(); off += 64 * 1024) {
            if (co_await cs->WriteAll(asio::buffer(data.data() + off, 64 * 1024))) co_return;
            accepted = off + 64 * 1024;
          }
          cs->ShutdownSend();
          finished = true;
        },
        asio::detached);
    co_await sleepFor(500ms);
  }());
  // The peer reads nothing: the writer stops after its window and send buffer.
  EXPECT_FALSE(finished);
  EXPECT_LE(accepted, 256u * 1024 + 128 * 1024 + 64 * 1024);
  auto got = run([&]() -> asio::awaitable<Result<Bytes>> {
    auto s = co_await sc->AcceptStream();
    if (!s) co_return s.error();
    co_return co_await readAll(**s);
  }());
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(finished);
  EXPECT_EQ(sha256(*got), sha256(data));
}

TEST_F(QuicTest, CloseWithErrorEndsThePeer) {
  Endpoint server(port(), config());
  server.Listen(creds());
  Endpoint client(port(), config());
  ConnPtr sc, cc;
  std::tie(sc, cc) = connect(server, client);
  auto r = run([&]() -> asio::awaitable<std::tuple<error_code, error_code, error_code>> {
    auto s = co_await cc->OpenStream();
    co_await (*s)->WriteAll(asio::buffer(std::string_view("x")));
    auto ss = co_await sc->AcceptStream();
    std::array<char, 8> buf;
    co_await (*ss)->ReadSome(asio::buffer(buf));
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(
        ex,
        [&]() -> asio::awaitable<void> {
          co_await sleepFor(50ms);
          cc->CloseWithError(7, "bye");
        },
        asio::detached);
    auto pendingRead = co_await (*ss)->ReadSome(asio::buffer(buf));
    auto nextStream = co_await sc->AcceptStream();
    auto clientWrite = co_await (*s)->WriteAll(asio::buffer(std::string_view("y")));
    co_return std::tuple{pendingRead.error(), nextStream.error(), clientWrite};
  }());
  EXPECT_EQ(std::get<0>(r), Errc::peer_closed);
  EXPECT_EQ(std::get<1>(r), Errc::peer_closed);
  EXPECT_EQ(std::get<2>(r), Errc::closed);
  EXPECT_THAT(sc->ErrorText(), testing::HasSubstr("0x7"));
  EXPECT_THAT(sc->ErrorText(), testing::HasSubstr("bye"));
}

TEST_F(QuicTest, DroppingTheHandleClosesTheConnection) {
  Endpoint server(port(), config());
  server.Listen(creds());
  auto client = std::make_unique<Endpoint>(port(), config());
  ConnPtr sc, cc;
  std::tie(sc, cc) = connect(server, *client);
  cc.reset();
  client.reset();
  auto ec = run(sc->Done());
  EXPECT_EQ(ec, Errc::peer_closed);
}

TEST_F(QuicTest, IdleTimeoutAndKeepAlive) {
  auto quiet = config();
  quiet.keepAlive = Duration::zero();
  quiet.idleTimeout = 300ms;
  {
    Endpoint server(port(), quiet);
    server.Listen(creds());
    Endpoint client(port(), quiet);
    ConnPtr sc, cc;
    std::tie(sc, cc) = connect(server, client);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(cc->Done()), Errc::idle_timeout);
    EXPECT_EQ(run(sc->Done()), Errc::idle_timeout);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 2s);
  }
  auto alive = quiet;
  alive.keepAlive = 100ms;
  Endpoint server(port(), alive);
  server.Listen(creds());
  Endpoint client(port(), alive);
  ConnPtr sc, cc;
  std::tie(sc, cc) = connect(server, client);
  run(sleepFor(1500ms));  // five idle time-outs
  EXPECT_FALSE(cc->Error()) << cc->ErrorText();
  EXPECT_FALSE(sc->Error()) << sc->ErrorText();
  asio::co_spawn(io_, echoServer(sc), asio::detached);
  auto got = run([&]() -> asio::awaitable<Result<Bytes>> {
    auto s = co_await cc->OpenStream();
    if (!s) co_return s.error();
    const Bytes small{1, 2, 3};
    co_return co_await roundTrip(**s, small);
  }());
  EXPECT_TRUE(got.has_value());
}

TEST_F(QuicTest, VanishedPeerIsDetectedByIdleTimeout) {
  auto cfg = config();
  cfg.keepAlive = 100ms;
  cfg.idleTimeout = 400ms;
  Endpoint server(port(), cfg);
  server.Listen(creds());
  auto clientPort = port();
  Endpoint client(clientPort, cfg);
  ConnPtr sc, cc;
  std::tie(sc, cc) = connect(server, client);
  clientPort->Close();  // gone without a word
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run(sc->Done()), Errc::idle_timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(run(cc->Done()), Errc::port_closed);
}

TEST_F(QuicTest, WrongAlpnFailsTheHandshake) {
  Endpoint server(port(), config("hv-test"));
  server.Listen(creds());
  Endpoint client(port(), config("other"));
  auto r = run([&]() -> asio::awaitable<std::variant<Result<ConnPtr>, Result<ConnPtr>>> {
    co_return co_await (client.Dial(server.LocalEndpoint()) || server.Accept());
  }());
  ASSERT_EQ(r.index(), 0u);
  auto& dial = std::get<0>(r);
  ASSERT_FALSE(dial.has_value());
  EXPECT_EQ(dial.error(), Errc::handshake_failed);
}

TEST_F(QuicTest, OpenStreamWaitsForTheStreamLimit) {
  auto cfg = config();
  cfg.maxStreams = 4;
  Endpoint server(port(), cfg);
  server.Listen(creds());
  Endpoint client(port(), cfg);
  ConnPtr sc, cc;
  std::tie(sc, cc) = connect(server, client);
  asio::co_spawn(io_, echoServer(sc), asio::detached);
  std::vector<std::unique_ptr<Stream>> open;
  run([&]() -> asio::awaitable<void> {
    for (int i = 0; i < 4; ++i) open.push_back(*co_await cc->OpenStream());
  }());
  auto blocked = run([&]() -> asio::awaitable<bool> {
    asio::steady_timer t(co_await asio::this_coro::executor, 200ms);
    auto r = co_await (cc->OpenStream() || t.async_wait(kAwait));
    co_return r.index() == 1;
  }());
  EXPECT_TRUE(blocked);
  auto fifth = run([&]() -> asio::awaitable<Result<Bytes>> {
    // Finishing one stream on both sides gives the credit for another.
    const Bytes nine{9}, five{5};
    auto first = co_await roundTrip(*open[0], nine);
    if (!first) co_return first.error();
    open[0].reset();
    auto s = co_await cc->OpenStream();
    if (!s) co_return s.error();
    co_return co_await roundTrip(**s, five);
  }());
  ASSERT_TRUE(fifth.has_value()) << fifth.error().message();
  EXPECT_EQ(*fifth, Bytes{5});
}

TEST_F(QuicTest, TwoHundredSequentialStreams) {
  Endpoint server(port(), config());
  server.Listen(creds());
  Endpoint client(port(), config());
  ConnPtr sc, cc;
  std::tie(sc, cc) = connect(server, client);
  asio::co_spawn(io_, echoServer(sc), asio::detached);
  auto done = run([&]() -> asio::awaitable<int> {
    int n = 0;
    for (int i = 0; i < 200; ++i) {
      auto s = co_await cc->OpenStream();
      if (!s) break;
      auto data = randomBytes(100 + i, i);
      auto got = co_await roundTrip(**s, data);
      if (!got || *got != data) break;
      ++n;
    }
    co_return n;
  }());
  EXPECT_EQ(done, 200);
}

// One listening endpoint for the life of a process: clients come and go, each from its own port,
// some one after another and some eight at a time, and each ended connection is forgotten.
TEST_F(QuicTest, OneListenerServesManyClientsOverTime) {
  Endpoint server(port(), config());
  server.Listen(creds());
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto c = co_await server.Accept();
          if (!c) co_return;
          asio::co_spawn(io_, echoServer(std::move(*c)), asio::detached);
        }
      },
      asio::detached);
  // One client: its own endpoint and port, one echoed stream, then it closes.
  auto visit = [&](int i) -> asio::awaitable<bool> {
    Endpoint client(port(), config());
    auto c = co_await client.Dial(server.LocalEndpoint());
    if (!c) co_return false;
    auto s = co_await (*c)->OpenStream();
    if (!s) co_return false;
    auto data = randomBytes(1000 + i, i);
    auto got = co_await roundTrip(**s, data);
    (*c)->CloseWithError(0, "");
    co_return got&&* got == data;
  };
  int served = 0;
  for (int i = 0; i < 10; ++i) served += run(visit(i));
  for (int wave = 0; wave < 6; ++wave) {
    served += run([&]() -> asio::awaitable<int> {
      const int base = 100 + wave * 8;
      auto [a, b, c, d] =
          co_await (visit(base) && visit(base + 1) && visit(base + 2) && visit(base + 3));
      auto [e, f, g, h] =
          co_await (visit(base + 4) && visit(base + 5) && visit(base + 6) && visit(base + 7));
      co_return a + b + c + d + e + f + g + h;
    }());
  }
  EXPECT_EQ(served, 58);
  // Closed connections leave the endpoint once their closing period is over (three probe
  // time-outs, which grow with the round trips a loaded machine measures).
  auto forgotten = run([&]() -> asio::awaitable<bool> {
    for (int i = 0; i < 500 && server.ConnectionCount() > 0; ++i) co_await sleepFor(20ms);
    co_return server.ConnectionCount() == 0;
  }());
  EXPECT_TRUE(forgotten) << server.ConnectionCount() << " connections left";
  EXPECT_TRUE(run(visit(999)));  // and it still accepts
}

TEST_F(QuicTest, DialEndsOnHandshakeTimeoutOrCancellation) {
  auto cfg = config();
  cfg.handshakeTimeout = 300ms;
  udp::socket silent(io_, {make_address("127.0.0.1"), 0});
  Endpoint client(port(), cfg);
  auto r = run(client.Dial(silent.local_endpoint()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), Errc::handshake_timeout);

  auto cancelled = run([&]() -> asio::awaitable<std::size_t> {
    asio::steady_timer t(co_await asio::this_coro::executor, 50ms);
    auto v = co_await (client.Dial(silent.local_endpoint()) || t.async_wait(kAwait));
    co_return v.index();
  }());
  EXPECT_EQ(cancelled, 1u);

  Endpoint server(port(), cfg);
  server.Listen(creds());
  ConnPtr sc, cc;
  std::tie(sc, cc) = connect(server, client);  // the endpoint still dials after both failures
  EXPECT_FALSE(cc->Error());
}

TEST_F(QuicTest, ClosingThePortEndsItsConnections) {
  auto serverPort = port();
  Endpoint server(serverPort, config());
  server.Listen(creds());
  Endpoint client(port(), config());
  ConnPtr sc, cc;
  std::tie(sc, cc) = connect(server, client);
  serverPort->Close();
  EXPECT_EQ(run(sc->Done()), Errc::port_closed);
  auto accept = run(server.Accept());
  ASSERT_FALSE(accept.has_value());
  EXPECT_EQ(accept.error(), Errc::port_closed);
}

}  // namespace
}  // namespace hv::quic
