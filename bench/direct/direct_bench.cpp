// The direct path as clients use it: a QUIC stream to the shared endpoint (its read loop and
// hand-off in front of QUIC) with the end-to-end layer on top, side by side with plain QUIC on its
// own socket and loopback TCP; then keystroke echo round trips. The host side runs on a thread and
// io_context of its own, as in hvhostd. Every run checks the bytes it moved. Prints ratios, in
// wall-clock time and in CPU time (a loaded machine slows a run down, but hardly changes the CPU
// time it takes). The end-to-end layer's cost is held against its floor in the same run: what the
// fastest ChaCha20-Poly1305 of the run (OpenSSL's, which the layer uses, or libsodium's) alone
// adds to the path without it (QUIC's own work per byte shifts with its rate, so a run may land a
// little below it). The QUIC runs swing much between runs on loopback, so each figure is the
// median of interleaved runs.
//   direct_bench [--smoke]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "bench/e2e/raw_aead.h"
#include "bench/stats.h"
#include "internal/co/coro.h"
#include "internal/e2e/conn.h"
#include "internal/net/asio_stream.h"
#include "internal/net/buffered_stream.h"
#include "internal/p2p/shared_endpoint.h"

namespace hv {
namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::tcp;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kWrite = bench::StreamPattern::kSpan;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "direct_bench: %s\n", what.c_str());
  std::exit(1);
}

using bench::StreamPattern;

// Rates of a run: MB per wall-clock second and per CPU second of the whole process (both ends).
struct Rate {
  double wall = 0, cpu = 0;
};

// What the host does with one client stream: e2e or not, then either sink `total` bytes (checking
// them) and answer "ok", or echo until the end.
struct HostStream {
  bool e2e = false;
  std::size_t total = 0;  // 0: echo
};

asio::awaitable<void> serveStream(net::ByteStream& raw, HostStream how, const e2e::KeyPair& key) {
  net::BufferedStream buffered(raw);
  std::unique_ptr<e2e::Conn> conn;
  net::ByteStream* s = &raw;
  if (how.e2e) {
    char magic[e2e::kMagic.size()];
    const auto readMagic = co_await buffered.ReadExact(asio::buffer(magic));
    if (readMagic) co_return;
    auto c = co_await e2e::ServerConn(buffered, key, "bench");
    if (!c) die("host handshake: " + c.error().message);
    conn = std::move(c->conn);
    s = conn.get();
  }
  std::vector<std::uint8_t> buf(kWrite);
  if (how.total == 0) {
    for (;;) {
      auto n = co_await s->ReadSome(asio::buffer(buf));
      if (!n) co_return;
      const auto wrote = co_await s->WriteAll(asio::buffer(buf.data(), *n));
      if (wrote) co_return;
    }
  }
  std::uint64_t got = 0;
  while (got < how.total) {
    auto n = co_await s->ReadSome(asio::buffer(buf));
    if (!n) die("host read: " + n.error().message());
    if (!StreamPattern::Matches(buf.data(), *n, got)) {
      die("corrupted bytes within " + std::to_string(*n) + " from " + std::to_string(got));
    }
    got += *n;
  }
  co_await s->WriteAll(asio::buffer(std::string_view("ok")));
}

// The host: a shared endpoint, or a plain QUIC endpoint, or a TCP listener, on its own thread.
class Host {
 public:
  enum class Kind { shared, quic, tcp };
  Host(Kind kind, HostStream how) : how_(how), key_(e2e::GenerateKeyPair().value()) {
    auto serve = [this](net::ByteStream& s) { return serveStream(s, how_, key_); };
    if (kind == Kind::tcp) {
      acceptor_.emplace(io_, tcp::endpoint(make_address("127.0.0.1"), 0));
      port_ = acceptor_->local_endpoint().port();
      asio::co_spawn(io_, tcpLoop(serve), asio::detached);
    } else {
      if (kind == Kind::shared) {
        shared_ = p2p::SharedEndpoint::Open(io_.get_executor(), 0).value();
        port_ = shared_->Port();
      } else {
        plain_.emplace(std::make_shared<quic::UdpPort>(
                           udp::socket(io_, udp::endpoint(make_address("127.0.0.1"), 0))),
                       p2p::QuicConfig());
        plain_->Listen(p2p::selfSignedTLS().value());
        port_ = plain_->LocalEndpoint().port();
      }
      asio::co_spawn(io_, quicLoop(serve), asio::detached);
    }
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Host() {
    asio::post(io_, [this] {
      if (shared_) shared_->Close();
      if (plain_) plain_->Close();
      if (acceptor_) acceptor_->close();
      io_.stop();
    });
    thread_.join();
  }
  unsigned short Port() const { return port_; }
  std::vector<std::uint8_t> Pub() const { return {key_.pub.begin(), key_.pub.end()}; }

 private:
  using Serve = std::function<asio::awaitable<void>(net::ByteStream&)>;
  asio::awaitable<void> quicLoop(Serve serve) {
    for (;;) {
      net::Result<std::shared_ptr<quic::Connection>> c = asio::error::not_connected;
      if (shared_) {
        c = co_await shared_->Accept();
      } else {
        c = co_await plain_->Accept();
      }
      if (!c) co_return;
      asio::co_spawn(
          io_,
          [](std::shared_ptr<quic::Connection> c, Serve serve) -> asio::awaitable<void> {
            for (;;) {
              auto s = co_await c->AcceptStream();
              if (!s) co_return;
              co_await serve(**s);
            }
          }(std::move(*c), serve),
          asio::detached);
    }
  }
  asio::awaitable<void> tcpLoop(Serve serve) {
    for (;;) {
      auto [ec, sock] = co_await acceptor_->async_accept(co::kAwait);
      if (ec) co_return;
      auto s = std::make_unique<net::TcpStream>(std::move(sock));
      asio::co_spawn(
          io_,
          [](std::unique_ptr<net::TcpStream> s, Serve serve) -> asio::awaitable<void> {
            co_await serve(*s);
          }(std::move(s), serve),
          asio::detached);
    }
  }

  asio::io_context io_;
  HostStream how_;
  e2e::KeyPair key_;
  std::unique_ptr<p2p::SharedEndpoint> shared_;
  std::optional<quic::Endpoint> plain_;
  std::optional<tcp::acceptor> acceptor_;
  unsigned short port_ = 0;
  std::thread thread_;
};

// A connected client stream to `host` (its e2e layer when `e2e`); kept alive by the holder.
struct Client {
  asio::io_context io;
  std::optional<quic::Endpoint> ep;
  std::shared_ptr<quic::Connection> conn;
  std::unique_ptr<net::ByteStream> raw;
  std::unique_ptr<e2e::Conn> secure;
  net::ByteStream& s() { return secure ? *secure : *raw; }

  Client(const Host& host, Host::Kind kind, bool e2e) {
    co::RunBlocking(io, [&]() -> asio::awaitable<void> {
      if (kind == Host::Kind::tcp) {
        auto t = co_await net::DialTCP("127.0.0.1:" + std::to_string(host.Port()));
        if (!t) die("tcp dial: " + t.error().message());
        raw = std::move(*t);
      } else {
        ep.emplace(std::make_shared<quic::UdpPort>(
                       udp::socket(io, udp::endpoint(make_address("127.0.0.1"), 0))),
                   p2p::QuicConfig());
        auto c = co_await ep->Dial(udp::endpoint(make_address("127.0.0.1"), host.Port()));
        if (!c) die("quic dial: " + c.error().message());
        conn = *c;
        auto st = co_await conn->OpenStream();
        if (!st) die("open stream: " + st.error().message());
        raw = std::move(*st);
      }
      if (e2e) {
        auto c =
            co_await e2e::ClientConn(*raw, host.Pub(), e2e::GenerateKeyPair().value(), "bench");
        if (!c) die("client handshake: " + c.error().message);
        secure = std::move(*c);
      }
    }());
  }
};

// `total` bytes from a client to a host that checks them.
Rate bulk(Host::Kind kind, bool e2e, std::size_t total) {
  Host host(kind, {e2e, total});
  Client c(host, kind, e2e);
  const auto start = Clock::now();
  const double cpu = bench::processCpuSeconds();
  co::RunBlocking(c.io, [&]() -> asio::awaitable<void> {
    for (std::uint64_t sent = 0; sent < total; sent += kWrite) {
      const std::size_t n = std::min<std::size_t>(kWrite, total - sent);
      const auto ec = co_await c.s().WriteAll(asio::buffer(StreamPattern::At(sent), n));
      if (ec) die(ec.message());
    }
    char ok[2];
    std::size_t got = 0;
    while (got < 2) {
      auto n = co_await c.s().ReadSome(asio::buffer(ok + got, 2 - got));
      if (!n) die("no confirmation: the host lost data");
      got += *n;
    }
    if (std::memcmp(ok, "ok", 2) != 0) die("bad confirmation");
  }());
  return {total / 1e6 / bench::seconds(Clock::now() - start),
          total / 1e6 / (bench::processCpuSeconds() - cpu)};
}

// A ChaCha20-Poly1305 implementation alone on the records the end-to-end layer makes of
// kWrite-byte writes: its work per byte on the direct path.
template <typename Aead>
bench::AeadRates cipherRates(std::size_t total) {
  auto r = bench::MeasureAead<Aead>(total, e2e::Conn::kMaxChunk, kWrite);
  if (!r) die(std::string(Aead::kName) + " refused or changed its own record");
  return *r;
}

double median(std::vector<double> v) {
  return bench::percentile(std::move(v), 0.5);
}

// Keystroke round trips in milliseconds: p50 and p99.
std::pair<double, double> echo(Host::Kind kind, bool e2e, int rounds) {
  Host host(kind, {e2e, 0});
  Client c(host, kind, e2e);
  std::vector<double> ms;
  co::RunBlocking(c.io, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < rounds; ++i) {
      const char key = static_cast<char>('a' + i % 26);
      const auto t = Clock::now();
      const auto wrote = co_await c.s().WriteAll(asio::buffer(&key, 1));
      if (wrote) die("echo write");
      char back = 0;
      auto n = co_await c.s().ReadSome(asio::buffer(&back, 1));
      if (!n || back != key) die("echo lost or changed a byte");
      ms.push_back(bench::seconds(Clock::now() - t) * 1e3);
    }
  }());
  return {bench::percentile(ms, 0.5), bench::percentile(ms, 0.99)};
}

}  // namespace
}  // namespace hv

int main(int argc, char** argv) {
  using namespace hv;
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  const std::size_t total = smoke ? 8u << 20 : 256u << 20;
  const int runs = smoke ? 1 : 5;
  const int rounds = smoke ? 200 : 5000;
  if (sodium_init() < 0) die("sodium_init");
  struct Variant {
    const char* name;
    Host::Kind kind;
    bool e2e;
    std::vector<double> wall, cpu;
  } variants[] = {{"direct path (shared endpoint + QUIC + e2e)", Host::Kind::shared, true},
                  {"shared endpoint + QUIC, no e2e", Host::Kind::shared, false},
                  {"QUIC on its own socket, no e2e", Host::Kind::quic, false},
                  {"loopback TCP", Host::Kind::tcp, false}};
  struct Cipher {
    const char* name;
    bench::AeadRates (*measure)(std::size_t);
    std::vector<double> seal, open;
    bench::AeadRates Median() const { return {median(seal), median(open)}; }
  } ciphers[] = {{bench::SodiumAead::kName, cipherRates<bench::SodiumAead>},
                 {bench::OpensslAead::kName, cipherRates<bench::OpensslAead>}};
  for (int r = 0; r < runs; ++r) {
    for (auto& v : variants) {
      const Rate rate = bulk(v.kind, v.e2e, total);
      v.wall.push_back(rate.wall);
      v.cpu.push_back(rate.cpu);
    }
    for (auto& c : ciphers) {
      const auto rates = c.measure(total);
      c.seal.push_back(rates.seal);
      c.open.push_back(rates.open);
    }
  }
  std::printf("bulk %zu MiB, median of %d runs; MB/s and MB per CPU second of both ends:\n",
              total >> 20, runs);
  for (const auto& v : variants) {
    std::printf("  %-44s %8.1f MB/s %8.1f MB/CPU-s   (runs:", v.name, median(v.wall),
                median(v.cpu));
    for (double w : v.wall) std::printf(" %.0f", w);
    std::printf(")\n");
  }
  const auto& direct = variants[0];
  const auto& plain = variants[1];
  for (const auto& c : ciphers) {
    const auto m = c.Median();
    std::printf("  %-9s alone: encrypt %.1f, decrypt %.1f, both %.1f MB/CPU-s\n", c.name, m.seal,
                m.open, m.Both());
  }
  // The floor of the e2e layer's cost: without it a MB takes 1/plain seconds; with it, at least
  // what the fastest cipher of the run alone adds. In CPU time that is encrypting and decrypting
  // every byte. In wall-clock time the ends work at once, one encrypting and one decrypting, and
  // whichever end holds the stream up does at least the cheaper half of that more.
  struct Floor {
    const char* name = "";
    double added = 0;  // seconds per MB
  };
  auto floorOf = [&](double (bench::AeadRates::*rate)() const) {
    Floor f;
    for (const auto& c : ciphers) {
      const double added = 1 / (c.Median().*rate)();
      if (f.added == 0 || added < f.added) f = {c.name, added};
    }
    return f;
  };
  auto report = [](const char* what, double direct, double plain, Floor floor) {
    const double cost = 100 * (1 - direct / plain);
    const double limit = 100 * floor.added / (1 / plain + floor.added);
    std::printf(
        "  e2e cost in %-10s %7.1f%%, floor %.1f%% (%s's cipher alone), %.2f of the floor\n", what,
        cost, limit, floor.name, cost / limit);
  };
  report("wall time", median(direct.wall), median(plain.wall),
         floorOf(&bench::AeadRates::CheaperHalf));
  report("CPU time", median(direct.cpu), median(plain.cpu), floorOf(&bench::AeadRates::Both));
  std::printf("  shared endpoint vs QUIC alone               %8.2fx\n",
              median(plain.wall) / median(variants[2].wall));
  std::printf("  direct path vs loopback TCP                 %8.2fx\n",
              median(direct.wall) / median(variants[3].wall));
  auto [d50, d99] = echo(Host::Kind::shared, true, rounds);
  auto [t50, t99] = echo(Host::Kind::tcp, false, rounds);
  std::printf("keystroke echo, %d rounds, ms:\n", rounds);
  std::printf("  direct path      p50 %.3f  p99 %.3f\n", d50, d99);
  std::printf("  loopback TCP     p50 %.3f  p99 %.3f\n", t50, t99);
  std::printf("  direct p50 - TCP p50  %+.3f ms (limit +0.5 ms against /ws)\n", d50 - t50);
  return 0;
}
