// QUIC stream throughput and handshake time on loopback, against the limit (datagrams of QUIC's
// size through the same port code with no QUIC on top) and side by side with TCP on the same path
// and quic-go against itself. Each side runs on its own thread and io_context, as the programs do.
// The bytes of TCP, UDP and our QUIC are compared at the receiver, all against one pattern table
// (quic-go's peer counts only). Prints ratios.
//   quic_bench [--smoke]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "bench/pattern.h"
#include "internal/co/coro.h"
#include "internal/quic/quic.h"
#include "tests/interop/noise/child_process.h"

namespace hv::quic {
namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::make_address;
using asio::ip::tcp;
using bench::PatternCheck;
using bench::StreamPattern;
using co::kAwait;
constexpr std::size_t kWrite = StreamPattern::kSpan;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "quic_bench: %s\n", what.c_str());
  std::exit(1);
}

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Runs `serve` on a thread of its own while `drive` runs here; returns what `drive` returns.
template <typename T>
T twoThreads(asio::io_context& serverIo, asio::awaitable<void> serve, asio::io_context& clientIo,
             asio::awaitable<T> drive) {
  auto guard = asio::make_work_guard(serverIo);
  asio::co_spawn(serverIo, std::move(serve), asio::detached);
  std::thread t([&] { serverIo.run(); });
  T result = co::RunBlocking(clientIo, std::move(drive));
  guard.reset();
  serverIo.stop();
  t.join();
  return result;
}

double tcpRate(std::size_t total) {
  asio::io_context sio, cio;
  tcp::acceptor acc(sio, {make_address("127.0.0.1"), 0});
  auto to = acc.local_endpoint();
  auto serve = [&]() -> asio::awaitable<void> {
    auto [ec, s] = co_await acc.async_accept(kAwait);
    std::vector<char> buf(kWrite);
    PatternCheck check;
    for (;;) {
      auto [rec, n] = co_await s.async_read_some(asio::buffer(buf), kAwait);
      if (rec) break;
      check.Add(buf.data(), n);
    }
    const char verdict = check.ok && check.at == total ? 'k' : 'x';
    co_await asio::async_write(s, asio::buffer(&verdict, 1), kAwait);
  };
  auto drive = [&]() -> asio::awaitable<double> {
    tcp::socket s(cio);
    co_await s.async_connect(to, kAwait);
    auto start = Clock::now();
    for (std::size_t sent = 0; sent < total; sent += kWrite) {
      co_await asio::async_write(s, asio::buffer(StreamPattern::At(sent), kWrite), kAwait);
    }
    s.shutdown(tcp::socket::shutdown_send);
    char k = 0;
    co_await asio::async_read(s, asio::buffer(&k, 1), kAwait);
    if (k != 'k') die("TCP: the bytes received differ from those sent");
    co_return total / since(start) / 1e6;
  };
  return twoThreads(sio, serve(), cio, drive());
}

// Datagrams of QUIC's size sent and received the way QUIC's port does (runs of a batch's worth in
// one system call, where the kernel offloads segmentation, both ways), as fast as the sockets take
// them: the ceiling of QUIC on this path. The rate of those that arrived intact (each carries its
// sequence number and the pattern at its offset); lost ones are counted.
struct UdpFigures {
  double rate = 0;
  std::uint64_t lost = 0;
};

UdpFigures udpFigures(std::size_t total) {
  constexpr std::size_t kDatagram = 1452, kRun = 64 * 1024 / kDatagram;
  asio::io_context sio, cio;
  UdpPort rx(asio::ip::udp::socket(sio, {make_address("127.0.0.1"), 0}));
  const auto to = rx.LocalEndpoint();
  std::uint64_t sent = 0, intact = 0;
  Clock::time_point first, last;
  auto serve = [&]() -> asio::awaitable<void> {
    std::vector<char> buf(64 * 1024);
    udp::endpoint from;
    for (;;) {
      const auto failed = co_await rx.WaitReadable();
      if (failed) break;
      for (;;) {
        std::size_t segment = 0;
        auto n = rx.TryReceiveFrom(asio::buffer(buf), from, &segment);
        if (!n) break;
        const std::size_t step = segment ? segment : *n;
        for (std::size_t at = 0; at + sizeof(std::uint64_t) <= *n; at += step) {
          const std::size_t len = std::min(step, *n - at);
          std::uint64_t seq = 0;
          std::memcpy(&seq, buf.data() + at, sizeof seq);
          if (!StreamPattern::Matches(buf.data() + at + sizeof seq, len - sizeof seq,
                                      seq * kDatagram)) {
            continue;
          }
          if (intact == 0) first = Clock::now();
          ++intact;
          last = Clock::now();
        }
      }
    }
  };
  auto drive = [&]() -> asio::awaitable<int> {
    UdpPort tx(asio::ip::udp::socket(cio, {make_address("127.0.0.1"), 0}));
    std::vector<char> run(kRun * kDatagram);
    for (std::uint64_t seq = 0; seq * kDatagram < total;) {
      for (std::size_t i = 0; i < kRun; ++i) {
        char* d = run.data() + i * kDatagram;
        const std::uint64_t s = seq + i;
        std::memcpy(d, &s, sizeof s);
        std::memcpy(d + sizeof s, StreamPattern::At(s * kDatagram), kDatagram - sizeof s);
      }
      auto ec = tx.TrySendTo(asio::buffer(run), to, kDatagram);
      if (ec == asio::error::would_block) {
        co_await tx.WaitWritable();
        continue;
      }
      if (ec) die("UDP send: " + ec.message());
      seq += kRun;
      sent = seq;
    }
    asio::steady_timer t(cio, std::chrono::milliseconds(200));
    co_await t.async_wait(kAwait);
    co_return 0;
  };
  twoThreads(sio, serve(), cio, drive());
  return {intact * kDatagram / std::chrono::duration<double>(last - first).count() / 1e6,
          sent - intact};
}

Config benchConfig() {
  Config c;
  c.alpn = "harvelin-p2p";
  return c;
}

std::shared_ptr<UdpPort> loopbackPort(asio::io_context& io) {
  return std::make_shared<UdpPort>(asio::ip::udp::socket(io, {make_address("127.0.0.1"), 0}));
}

struct QuicFigures {
  double rate = 0;         // MB/s on one stream
  double handshakeUs = 0;  // one handshake, dial to established
};

QuicFigures quicFigures(std::size_t total, int handshakes) {
  asio::io_context sio, cio;
  Endpoint server(loopbackPort(sio), benchConfig());
  auto creds = ServerCredentials::SelfSigned(
      {"harvelin-p2p", 1, std::chrono::hours(-1), std::chrono::hours(24)});
  if (!creds) die("certificate: " + creds.error().message());
  server.Listen(*creds);
  const auto to = server.LocalEndpoint();
  auto serve = [&]() -> asio::awaitable<void> {
    for (;;) {
      auto c = co_await server.Accept();
      if (!c) co_return;
      asio::co_spawn(
          sio,
          [](std::shared_ptr<Connection> c) -> asio::awaitable<void> {
            auto s = co_await c->AcceptStream();
            if (!s) co_return;
            std::vector<char> buf(kWrite);
            PatternCheck check;
            for (;;) {
              auto r = co_await (*s)->ReadSome(asio::buffer(buf));
              if (!r) break;
              check.Add(buf.data(), *r);
            }
            auto text = check.ok ? std::to_string(check.at) : "different bytes";
            co_await (*s)->WriteAll(asio::buffer(text));
            (*s)->ShutdownSend();
            co_await c->Done();
          }(std::move(*c)),
          asio::detached);
    }
  };
  auto drive = [&]() -> asio::awaitable<QuicFigures> {
    QuicFigures f;
    Endpoint client(loopbackPort(cio), benchConfig());
    auto start = Clock::now();
    for (int i = 0; i < handshakes; ++i) {
      auto c = co_await client.Dial(to);
      if (!c) die("dial: " + c.error().message());
    }
    f.handshakeUs = since(start) / handshakes * 1e6;
    auto c = co_await client.Dial(to);
    if (!c) die("dial: " + c.error().message());
    auto s = co_await (*c)->OpenStream();
    if (!s) die("stream: " + s.error().message());
    start = Clock::now();
    for (std::size_t sent = 0; sent < total; sent += kWrite) {
      auto ec = co_await (*s)->WriteAll(asio::buffer(StreamPattern::At(sent), kWrite));
      if (ec) die("write: " + ec.message());
    }
    (*s)->ShutdownSend();
    std::string reply;
    std::vector<char> buf(kWrite);
    for (;;) {
      auto r = co_await (*s)->ReadSome(asio::buffer(buf));
      if (!r) break;
      reply.append(buf.data(), *r);
    }
    f.rate = total / since(start) / 1e6;
    if (reply != std::to_string(total)) die("server counted " + reply);
    co_return f;
  };
  return twoThreads(sio, serve(), cio, drive());
}

struct GoFigures {
  double rate = 0, handshakeUs = 0;
};

GoFigures quicGoFigures(std::size_t total) {
  auto peer = testing::ChildProcess::Start(HV_QUIC_PEER,
                                           {"-mode", "bench", "-size", std::to_string(total)});
  if (!peer) die("cannot start the quic-go peer");
  GoFigures g;
  auto line = peer->ReadLine();
  if (std::sscanf(line.c_str(), "BENCH handshake_us=%lf mbytes_per_s=%lf", &g.handshakeUs,
                  &g.rate) != 2) {
    std::string err;
    peer->Wait(&err);
    die("quic-go peer: " + line + err);
  }
  peer->Wait();
  return g;
}

}  // namespace
}  // namespace hv::quic

int main(int argc, char** argv) {
  using namespace hv::quic;
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  const std::size_t total = smoke ? (16u << 20) : (512u << 20);
  const int handshakes = smoke ? 5 : 100;
  const double tcp = tcpRate(total);
  const auto udp = udpFigures(total);
  const auto ours = quicFigures(total, handshakes);
  const auto go = quicGoFigures(total);
  std::printf("loopback, one stream, %zu MiB\n", total >> 20);
  std::printf("  TCP                %8.1f MB/s   bytes compared\n", tcp);
  std::printf(
      "  UDP as QUIC sends  %8.1f MB/s   bytes compared, %llu of the datagrams lost (the limit: "
      "runs of datagrams per system call, no QUIC)\n",
      udp.rate, static_cast<unsigned long long>(udp.lost));
  std::printf("  QUIC (ngtcp2)      %8.1f MB/s   %.2f of the limit, %.2f of TCP; bytes compared\n",
              ours.rate, ours.rate / udp.rate, ours.rate / tcp);
  std::printf("  quic-go            %8.1f MB/s   ours/quic-go %.2f (its peer counts bytes only)\n",
              go.rate, ours.rate / go.rate);
  std::printf("handshake\n");
  std::printf("  QUIC (ngtcp2)      %8.0f us\n", ours.handshakeUs);
  std::printf("  quic-go            %8.0f us   ours/quic-go %.2f\n", go.handshakeUs,
              ours.handshakeUs / go.handshakeUs);
}
