// Throughput and handshake rate of the end-to-end layer, side by side with the limit (the fastest
// ChaCha20-Poly1305 of the run, libsodium's or OpenSSL's, on the same records without our stream
// code) and with the flynn/noise peer. Prints ratios.
//   e2e_bench [--smoke]
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sodium.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/connect_pair.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/e2e/raw_aead.h"
#include "bench/stats.h"
#include "internal/co/coro.h"
#include "internal/e2e/conn.h"
#include "internal/net/asio_stream.h"
#include "internal/net/buffered_stream.h"
#include "tests/interop/noise/child_process.h"

namespace hv::e2e {
namespace {

namespace local = asio::local;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kWriteSize = 1 << 20;
constexpr int kSocketBuffer = 2 << 20;
// Each figure is the best of this many runs, against the noise of a shared machine.
constexpr int kRounds = 3;

double best(const std::function<double()>& measure) {
  double top = 0;
  for (int i = 0; i < kRounds; ++i) top = std::max(top, measure());
  return top;
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "e2e_bench: %s\n", what.c_str());
  std::exit(1);
}

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Wall-clock time and the CPU time of the whole process. On a busy machine the CPU time of a
// one-thread run is its cost without the time spent waiting for a processor.
struct Stopwatch {
  Clock::time_point wall = Clock::now();
  double cpu = bench::processCpuSeconds();
  double Wall() const { return seconds(wall); }
  double Cpu() const { return bench::processCpuSeconds() - cpu; }
};

struct Rates {
  double wall, cpu;  // MB per wall-clock second, per CPU second
};

double mbps(std::size_t bytes, double secs) {
  return bytes / secs / 1e6;
}

std::string b64(const Key& k) {
  char out[sodium_base64_ENCODED_LEN(kKeySize, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(out, sizeof out, k.data(), k.size(), sodium_base64_VARIANT_ORIGINAL);
  return out;
}

// An AEAD alone on the records a Conn makes of `total` bytes written kWriteSize at a time.
template <typename Aead>
bench::AeadRates cryptoLimit(std::size_t total) {
  auto r = bench::MeasureAead<Aead>(total, Conn::kMaxChunk, kWriteSize);
  if (!r) die(std::string(Aead::kName) + " alone: a record did not open to what was sealed");
  return *r;
}

// The same records over a socket pair with nothing but an AEAD and blocking system calls: one
// thread encrypts and writes, the other reads and decrypts. MB per wall-clock second.
template <typename Aead>
double rawPairLimit(std::size_t total) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) die("socketpair");
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
  setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
  Aead aead;
  auto records = [&] { return (total + Conn::kMaxChunk - 1) / Conn::kMaxChunk; };
  const Stopwatch watch;
  std::thread writer([&] {
    const std::vector<std::uint8_t> plain(Conn::kMaxChunk, 7);
    std::vector<std::uint8_t> rec(kRecordHeader + kMaxRecord);
    const std::uint32_t n = htonl(kMaxRecord);
    std::memcpy(rec.data(), &n, sizeof n);
    for (std::uint64_t i = 0; i < records(); ++i) {
      aead.Seal(i, plain.data(), plain.size(), rec.data() + kRecordHeader);
      if (write(sv[0], rec.data(), rec.size()) != static_cast<ssize_t>(rec.size())) die("write");
    }
  });
  std::vector<std::uint8_t> rec(kRecordHeader + kMaxRecord), out(Conn::kMaxChunk);
  for (std::uint64_t i = 0; i < records(); ++i) {
    if (recv(sv[1], rec.data(), rec.size(), MSG_WAITALL) != static_cast<ssize_t>(rec.size()) ||
        !aead.Open(i, rec.data() + kRecordHeader, Conn::kMaxChunk, out.data())) {
      die("raw pair read");
    }
  }
  writer.join();
  close(sv[0]);
  close(sv[1]);
  return mbps(records() * Conn::kMaxChunk, watch.Wall());
}

// A writing and a reading Conn over a socket pair, on one io_context or on one each (two threads).
struct StreamPair {
  asio::io_context ioW, ioR;
  std::unique_ptr<net::UnixStream> rawW, rawR;
  std::unique_ptr<net::BufferedStream> inR;
  std::unique_ptr<Conn> w, r;
  bool twoThreads;

  explicit StreamPair(bool two) : twoThreads(two) {
    local::stream_protocol::socket a(ioW), b(two ? ioR : ioW);
    local::connect_pair(a, b);
    // Socket buffers of the size loopback TCP grows to; the Go peer sets the same.
    a.set_option(asio::socket_base::send_buffer_size(kSocketBuffer));
    b.set_option(asio::socket_base::receive_buffer_size(kSocketBuffer));
    rawW = std::make_unique<net::UnixStream>(std::move(a));
    rawR = std::make_unique<net::UnixStream>(std::move(b));
    inR = std::make_unique<net::BufferedStream>(*rawR);
    const auto host = GenerateKeyPair().value();
    auto accept = [&]() -> asio::awaitable<void> {
      char skip[kMagic.size()];
      co_await inR->ReadExact(asio::buffer(skip));
      auto c = co_await ServerConn(*inR, host, "bench");
      if (!c) die(c.error().message);
      r = std::move(c->conn);
    };
    auto dial = [&]() -> asio::awaitable<void> {
      auto c = co_await ClientConn(*rawW, {host.pub.begin(), host.pub.end()},
                                   GenerateKeyPair().value(), "bench");
      if (!c) die(c.error().message);
      w = std::move(*c);
    };
    both(accept(), dial());
  }

  void both(asio::awaitable<void> reader, asio::awaitable<void> writer) {
    using namespace asio::experimental::awaitable_operators;
    if (!twoThreads) {
      co::RunBlocking(ioW, [](auto a, auto b) -> asio::awaitable<void> {
        co_await (std::move(a) && std::move(b));
      }(std::move(reader), std::move(writer)));
      return;
    }
    std::thread t([&] { co::RunBlocking(ioR, std::move(reader)); });
    co::RunBlocking(ioW, std::move(writer));
    t.join();
  }

  Rates Rate(std::size_t total) {
    std::vector<std::uint8_t> data(kWriteSize);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 251);
    auto writer = [&]() -> asio::awaitable<void> {
      for (std::size_t sent = 0; sent < total; sent += data.size()) {
        const auto ec = co_await w->WriteAll(asio::buffer(data));
        if (ec) die(ec.message());
      }
    };
    auto reader = [&]() -> asio::awaitable<void> {
      std::vector<std::uint8_t> buf(kWriteSize);
      for (std::size_t got = 0; got < total;) {
        auto n = co_await r->ReadSome(asio::buffer(buf));
        if (!n) die(n.error().message());
        // Every write carries `data`; compare what came with it at its offset.
        for (std::size_t i = 0; i < *n;) {
          const std::size_t at = (got + i) % data.size();
          const std::size_t run = std::min(*n - i, data.size() - at);
          if (std::memcmp(buf.data() + i, data.data() + at, run) != 0) {
            die("stream: the bytes read differ from those written");
          }
          i += run;
        }
        got += *n;
      }
    };
    const Stopwatch watch;
    both(reader(), writer());
    return {mbps(total, watch.Wall()), mbps(total, watch.Cpu())};
  }
};

// Runs the Go peer's own benchmark mode; returns its figures (count, nanoseconds).
std::pair<double, double> goBench(const std::vector<std::string>& args, const char* word) {
  auto peer = testing::ChildProcess::Start(testing::NoisePeerPath(), args);
  if (!peer) die("cannot start " + testing::NoisePeerPath());
  const std::string line = peer->ReadLine();
  std::string err;
  if (peer->Wait(&err) != 0) die("noise peer: " + err);
  double count = 0, ns = 0;
  if (std::sscanf(line.c_str(), ("%*s %lf %lf"), &count, &ns) != 2 || !line.starts_with(word)) {
    die("noise peer printed: " + line);
  }
  return {count, ns};
}

// Sequential handshakes from our initiator, each over a new loopback TCP connection.
double handshakeRate(const std::string& address, const Key& hostPub, int n) {
  asio::io_context io;
  const auto own = GenerateKeyPair().value();
  const auto start = Clock::now();
  co::RunBlocking(io, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < n; ++i) {
      auto raw = co_await net::DialTCP(address);
      if (!raw) die(raw.error().message());
      auto c = co_await ClientConn(**raw, {hostPub.begin(), hostPub.end()}, own, "bench");
      if (!c) die(c.error().message);
    }
  }());
  return n / seconds(start);
}

// Our responder on its own thread, answering handshakes until the io_context stops.
struct OurServer {
  asio::io_context io;
  KeyPair key = GenerateKeyPair().value();
  asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
  std::thread thread;

  OurServer() {
    asio::co_spawn(io, serve(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }
  ~OurServer() {
    io.stop();
    thread.join();
  }
  std::string Address() const {
    return "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  }
  asio::awaitable<void> serve() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      net::TcpStream raw(std::move(socket));
      net::BufferedStream in(raw);
      char skip[kMagic.size()];
      co_await in.ReadExact(asio::buffer(skip));
      auto c = co_await ServerConn(in, key, "bench");
      if (!c) die(c.error().message);
    }
  }
};

int run(bool smoke) {
  if (sodium_init() < 0) die("sodium_init");
  const std::size_t total = smoke ? 8 << 20 : 256 << 20;
  const int handshakes = smoke ? 20 : 1000;

  // Per AEAD: the best of the rounds alone, and over the socket pair.
  struct Aead {
    const char* name;
    bench::AeadRates (*alone)(std::size_t);
    double (*pair)(std::size_t);
    bench::AeadRates limit{};
    double pairLimit = 0;
  } aeads[] = {
      {bench::SodiumAead::kName, cryptoLimit<bench::SodiumAead>, rawPairLimit<bench::SodiumAead>},
      {bench::OpensslAead::kName, cryptoLimit<bench::OpensslAead>,
       rawPairLimit<bench::OpensslAead>},
  };
  Rates one{}, two{};
  for (int i = 0; i < kRounds; ++i) {  // interleaved, so that a change in load hits all alike
    for (auto& a : aeads) {
      const auto l = a.alone(total);
      a.limit = {std::max(a.limit.seal, l.seal), std::max(a.limit.open, l.open)};
      a.pairLimit = std::max(a.pairLimit, a.pair(total));
    }
    one.cpu = std::max(one.cpu, StreamPair(false).Rate(total).cpu);
    two.wall = std::max(two.wall, StreamPair(true).Rate(total).wall);
  }
  // The limits are the fastest AEAD's.
  const Aead* oneBest = &aeads[0];
  const Aead* twoBest = &aeads[0];
  for (const auto& a : aeads) {
    std::printf(
        "%-9s alone on the same records: encrypt %.0f, decrypt %.0f, both %.0f MB/CPU-s; "
        "over a socket pair %.0f MB/s\n",
        a.name, a.limit.seal, a.limit.open, a.limit.Both(), a.pairLimit);
    if (a.limit.Both() > oneBest->limit.Both()) oneBest = &a;
    if (a.pairLimit > twoBest->pairLimit) twoBest = &a;
  }
  const double oneLimit = oneBest->limit.Both(), twoLimit = twoBest->pairLimit;
  const double go = best([&] {
    const auto [bytes, ns] = goBench({"-bench-stream", std::to_string(total)}, "stream");
    return bytes / ns * 1e3;
  });
  std::printf(
      "stream, both ends on one thread:  %6.0f MB/CPU-s   limit %6.0f   ratio %.2f"
      "   (limit: %s alone)\n",
      one.cpu, oneLimit, one.cpu / oneLimit, oneBest->name);
  std::printf(
      "stream, one thread per end:       %6.0f MB/s       limit %6.0f   ratio %.2f"
      "   (limit: %s and blocking calls on two threads)\n",
      two.wall, twoLimit, two.wall / twoLimit, twoBest->name);
  std::printf("flynn/noise stream, goroutines:   %6.0f MB/s       ours/go %.2f\n", go,
              two.wall / go);
  std::printf("(our streams' bytes are compared with those written at the reader)\n");

  const auto goHost = GenerateKeyPair().value();
  auto goServer = testing::ChildProcess::Start(
      testing::NoisePeerPath(),
      {"-listen", "-count", "0", "-bytes", "0", "-host-id", "bench", "-priv", b64(goHost.priv)});
  if (!goServer) die("cannot start the noise peer");
  const std::string line = goServer->ReadLine();
  if (!line.starts_with("listening ")) die("noise peer printed: " + line);
  const double oursToGo =
      best([&] { return handshakeRate(line.substr(10), goHost.pub, handshakes); });
  goServer->Kill();
  OurServer server;
  const double oursToOurs =
      best([&] { return handshakeRate(server.Address(), server.key.pub, handshakes); });
  const double goToGo = best([&] {
    const auto [count, ns] =
        goBench({"-bench-handshakes", std::to_string(handshakes)}, "handshakes");
    return count / ns * 1e9;
  });
  std::printf(
      "handshakes/s over new loopback TCP connections: ours->go %.0f, ours->ours %.0f, "
      "go->go %.0f; (ours->go)/(go->go) %.2f, (ours->ours)/(go->go) %.2f\n",
      oursToGo, oursToOurs, goToGo, oursToGo / goToGo, oursToOurs / goToGo);
  return 0;
}

}  // namespace
}  // namespace hv::e2e

int main(int argc, char** argv) {
  return hv::e2e::run(argc > 1 && std::string(argv[1]) == "--smoke");
}
