// Downloads and uploads of one large file through the desktop App, one run, side by side: over
// the direct link (QUIC, end to end) and over the relay (TLS WebSocket, end to end), against the
// host's file channel driven without the App over a socket pair into memory (the limit: the same
// channel and client, no transport, no disk), and scp over loopback through an sshd of the
// benchmark's own.
// A download is saved durably beside that: the disk alone (the same bytes written and flushed into
// the same folder) bounds this PC's path too, and the App's ratio to the lower of the two is
// printed as well. The host side (direct server, relay agent, client bridge, file service) runs in
// this process.
// Every copy is compared by SHA-256; a difference fails the run. Prints MiB/s and the ratios
// against the targets (direct at least 0.8 of the channel alone, relay at least 0.6, both ahead
// of scp); judges nothing.
//   desktop_files_bench [--smoke]
#include <fcntl.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/json/parse.hpp>

#include "bench/files/private_sshd.h"
#include "bench/stats.h"
#include "desktop/app.h"
#include "desktop/files/test_window.h"
#include "desktop/remote/test_host_side.h"
#include "internal/authkey/authkey.h"
#include "internal/files/test_data.h"
#include "internal/net/asio_stream.h"
#include "internal/sys/file.h"
#include "internal/sys/spawn.h"
#include "internal/sys/test_env.h"

namespace hv::bench {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using desktop::remote::testing::HostSide;
using desktop::remote::testing::processTrust;

constexpr double kMiB = 1 << 20;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "desktop_files_bench: FAILED: %s\n", what.c_str());
  std::exit(1);
}

std::string digest(const std::string& path) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buf(1 << 20);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(buf.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

double rate(std::size_t bytes, Clock::duration d) {
  return static_cast<double>(bytes) / kMiB / std::chrono::duration<double>(d).count();
}

// The best of `rounds` runs of `once`, which returns its duration.
double best(int rounds, std::size_t bytes, const std::function<Clock::duration()>& once) {
  double top = 0;
  for (int i = 0; i < rounds; ++i) top = std::max(top, rate(bytes, once()));
  return top;
}

// The host's channel read by the file-channel client over a socket pair into memory, each chunk
// compared with the file's content where it belongs.
Clock::duration channelAlone(files::Service& svc, asio::io_context& io,
                             const std::string& content) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) die("socketpair");
  using Socket = asio::local::stream_protocol::socket;
  auto server =
      std::make_shared<net::UnixStream>(Socket(io, asio::local::stream_protocol(), fds[0]));
  asio::co_spawn(
      io, [&svc, server]() -> asio::awaitable<void> { co_await svc.ServeChannel(*server); },
      asio::detached);
  auto hs = std::make_unique<desktop::remote::HostStream>();
  hs->raw = std::make_unique<net::UnixStream>(Socket(io, asio::local::stream_protocol(), fds[1]));
  auto br = std::make_unique<net::BufferedStream>(*hs->raw);
  auto conn = desktop::FileConn::Make("@local", "local", std::move(hs), std::move(br), 60s, {});
  std::size_t got = 0;
  auto sink = [&](std::string_view b) -> asio::awaitable<sys::TextResult<void>> {
    if (b.size() > content.size() - got || content.compare(got, b.size(), b) != 0) {
      co_return sys::TextError{"the bytes differ"};
    }
    got += b.size();
    co_return sys::TextResult<void>();
  };
  const auto t0 = Clock::now();
  auto r = co::BlockOn(io.get_executor(), conn->runRead("home", "big.bin", 0, {}, sink, nullptr));
  const auto took = Clock::now() - t0;
  conn->shutdown();
  if (!r || !r->empty()) die("channel alone: " + (r ? *r : r.error().text));
  if (got != content.size()) die("channel alone: short");
  return took;
}

// The same bytes written durably into a new `out` without the channel, as a download saves them:
// 1 MiB writes with their write-back started along the way, one flush at the end.
Clock::duration diskAlone(const std::string& content, const std::string& out) {
  constexpr std::size_t kRun = 1 << 20;
  fs::remove(out);
  const auto t0 = Clock::now();
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) die("disk alone: open");
  for (std::size_t at = 0; at < content.size(); at += kRun) {
    const std::size_t n = std::min(kRun, content.size() - at);
    if (::pwrite(fd, content.data() + at, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) {
      die("disk alone: write");
    }
    ::sync_file_range(fd, static_cast<off_t>(at), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) die("disk alone: flush");
  return Clock::now() - t0;
}

struct Client {
  Client(HostSide& host, const std::string& dir, bool relay) {
    desktop::Settings s;
    s.controlBase = host.controlURL();
    s.pinsPath = dir + "/pins.json";
    s.reflexive = {"", ""};
    s.tls = processTrust().tls;
    s.remoteTimings.punch = 500ms;
    if (relay) host.answerWith({"127.0.0.1:9"});  // no direct path: the relay carries it
    app = std::make_unique<desktop::App>(s);
    app->SetHost(window);
    app->SetRegion(host.relayURL(), "");
  }
  desktop::testing::TestWindow window;
  std::unique_ptr<desktop::App> app;
};

// scp's download and upload of `source` through an sshd of the benchmark's own, best of
// `rounds`; each copy compared with `want` by SHA-256.
struct ScpRun {
  double down = 0, up = 0;
  std::string skipped;  // why scp did not run
  std::string fault;    // a copy that differs
};

ScpRun scpRun(const std::string& dir, const std::string& source, const std::string& want,
              std::size_t bytes, int rounds) {
  ScpRun r;
  const std::string scp = sys::LookPath("scp");
  if (scp.empty()) return {.skipped = "no scp"};
  files_bench::PrivateSshd sshd(dir);
  if (!sshd.Error().empty()) return {.skipped = sshd.Error()};
  // One copy from `from` to `to` (scp's names), landing at `landed` on this machine.
  auto copy = [&](const std::string& from, const std::string& to, const std::string& landed) {
    auto args = sshd.ScpOptions();
    args.insert(args.end(), {from, to});
    const std::string logPath = dir + "/scp.log";
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const auto t0 = Clock::now();
    auto rc = sys::SpawnAndWait(scp, args, {.outputFd = log});
    const auto took = Clock::now() - t0;
    ::close(log);
    if (!rc || *rc != 0) {
      auto text = sys::ReadFile(logPath);
      r.skipped = "scp failed: " + (text ? *text : std::string());
    } else if (digest(landed) != want) {
      r.fault = "scp to " + landed + ": the copy differs";
    }
    return took;
  };
  const std::string down = dir + "/down.bin", up = dir + "/up.bin";
  r.down = best(rounds, bytes, [&] { return copy(sshd.Remote(source), down, down); });
  r.up = best(rounds, bytes, [&] { return copy(down, sshd.Remote(up), up); });
  return r;
}

json::object answerOf(const std::string& text) {
  return json::parse(text).as_object();
}

}  // namespace
}  // namespace hv::bench

int main(int argc, char** argv) {
  using namespace hv;
  using namespace hv::bench;
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  const std::size_t bytes = smoke ? (8u << 20) : (256u << 20);
  const int rounds = smoke ? 1 : 2;
  if (sodium_init() < 0) die("libsodium");

  sys::testing::TempDir dir;
  for (auto d : {"home", "cfg", "run", "out"}) fs::create_directories(dir / d);
  fs::permissions(dir / "run", fs::perms::owner_all);
  sys::testing::ScopedEnv home("HOME", dir / "home"), cfg("XDG_CONFIG_HOME", dir / "cfg"),
      run("XDG_RUNTIME_DIR", dir / "run");
  const std::string source = dir / "home/big.bin";
  const std::string content = files::testing::RandomBytes(bytes, 42);
  { std::ofstream(source, std::ios::binary) << content; }
  const std::string want = digest(source);
  authkey::Write("acct-bench");

  asio::thread_pool disk(2);
  files::Service svc(disk.get_executor());
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread ioThread([&] { io.run(); });

  const std::string out = dir / "out/copy.bin";
  auto check = [&](const std::string& what, const std::string& path) {
    if (digest(path) != want) die(what + ": the copy differs");
  };

  const double alone = best(rounds, bytes, [&] { return channelAlone(svc, io, content); });

  HostSide host("127.0.0.1:1", "tok", processTrust(), dir.path(),
                [&svc](net::ByteStream& rw) { return svc.ServeChannel(rw); });
  host.control().Set(
      "/hosts", fakes::Reply::Json(200, fmt::format(R"({{"hosts":[{{"hostId":"h1","token":"tok",)"
                                                    R"("pubKey":"{}","online":true}}]}})",
                                                    host.pubKey())));

  struct Path {
    const char* name;
    const char* host;
    bool relay;
    double down = 0, up = 0;
  };
  double diskRate = 0;
  // "local": this PC's own file service in the App, the same client without a transport.
  std::vector<Path> paths = {{"local", "", false}, {"direct", "h1", false}, {"relay", "h1", true}};
  for (auto& p : paths) {
    Client c(host, dir.path(), p.relay);
    c.window.choose = [&](const webwin::FileDialog&) -> sys::TextResult<std::string> {
      return desktop::hostText(out);
    };
    p.down = best(rounds, bytes, [&] {
      if (&p == &paths[0]) {
        // This disk's speed swings from one moment to the next: measured right beside each
        // download of this PC's path.
        diskRate = std::max(diskRate, rate(bytes, diskAlone(content, out)));
        check("disk alone", out);
      }
      fs::remove(out);
      const auto t0 = Clock::now();
      auto a = answerOf(c.app->files().Read(p.host, "home", "big.bin", "download", ""));
      const auto took = Clock::now() - t0;
      if (a.if_contains("ok") == nullptr || !a.at("ok").as_bool() || a.at("mode") != p.name) {
        die(std::string(p.name) + " download: " + json::serialize(a));
      }
      check(std::string(p.name) + " download", out);
      return took;
    });
    p.up = best(rounds, bytes, [&] {
      const auto t0 = Clock::now();
      auto a = answerOf(c.app->files().Upload(p.host, "home", "", "", out, true));
      const auto took = Clock::now() - t0;
      if (a.if_contains("ok") == nullptr || !a.at("ok").as_bool()) {
        die(std::string(p.name) + " upload: " + json::serialize(a));
      }
      check(std::string(p.name) + " upload", dir / "home/copy.bin");
      return took;
    });
  }

  std::printf("desktop_files_bench: %zu MiB, best of %d\n", bytes >> 20, rounds);
  std::printf("  channel alone (socket pair)   %8.1f MiB/s\n", alone);
  std::printf("  disk alone (durable write)    %8.1f MiB/s\n", diskRate);
  for (const auto& p : paths) {
    std::printf(
        "  App %-6s download %8.1f MiB/s (%.2f of the channel)   upload %8.1f MiB/s (%.2f)\n",
        p.name, p.down, p.down / alone, p.up, p.up / alone);
  }
  std::printf("  App local  download %.2f of the lower of the channel and the disk alone\n",
              paths[0].down / std::min(alone, diskRate));
  std::printf("  targets: direct >= 0.80, relay >= 0.60 of the channel alone\n");
  fs::create_directories(dir / "ssh");
  const ScpRun scp = scpRun(dir / "ssh", source, want, bytes, rounds);
  if (!scp.skipped.empty()) {
    std::printf("  scp over loopback: not measured (%s)\n", scp.skipped.c_str());
  } else {
    std::printf(
        "  scp over loopback     download %8.1f MiB/s (%.2f of the channel)   upload %8.1f MiB/s "
        "(%.2f)\n",
        scp.down, scp.down / alone, scp.up, scp.up / alone);
    for (const auto& p : paths) {
      if (p.host[0] == '\0') continue;  // this PC's own files take no transport
      std::printf("  App %-6s over scp: download %.2f, upload %.2f (target: above 1)\n", p.name,
                  p.down / scp.down, p.up / scp.up);
    }
  }
  if (!scp.fault.empty()) std::printf("  FAILED: %s\n", scp.fault.c_str());
  work.reset();
  io.stop();
  ioThread.join();
  disk.join();
  return scp.fault.empty() ? 0 : 1;
}
