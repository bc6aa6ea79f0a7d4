// The WebSocket session bridge against a direct daemon attach, one daemon, one run: output
// throughput (cat of a file until the session ends) and keystroke echo (raw-mode cat). Both paths
// run the same launch, resolved the way the bridge resolves it. Prints figures and ratios; judges
// nothing. `--smoke` runs briefly.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "bench/stats.h"
#include "internal/co/coro.h"
#include "internal/net/http_client.h"
#include "internal/net/ws_conn.h"
#include "internal/sessmeta/sessmeta.h"
#include "internal/shells/shells.h"
#include "internal/sys/file.h"
#include "internal/sys/spawn.h"
#include "internal/sys/test_env.h"
#include "tests/sessiond/harness.h"

namespace hv::bench {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sessiond::testing::Conn;
using sessiond::testing::Daemon;
using sessiond::testing::kToken;

struct Config {
  std::size_t fileBytes;
  int throughputRuns;
  int echoSamples;
};

// hvhostd in local mode on a loopback front port, using the benchmark's daemon.
class Host {
 public:
  Host(const std::string& sessiondAddr, const std::string& root) : root_(root) {
    fs::create_directory(root_);
    for (auto d : {"bin", "home", "cfg", "run", "web"}) fs::create_directory(root_ + "/" + d);
    fs::copy_file(HV_BIN_DIR "/hvhostd", root_ + "/bin/hvhostd");
    sys::SpawnOptions o;
    o.env = {"PATH=/usr/bin:/bin", "HOME=" + root_ + "/home", "XDG_CONFIG_HOME=" + root_ + "/cfg",
             "XDG_RUNTIME_DIR=" + root_ + "/run", "HARVELIN_TOKEN=" + std::string(kToken)};
    auto pid = sys::Spawn(root_ + "/bin/hvhostd",
                          {"-controld", "", "-sessiond", sessiondAddr, "-spawn-sessiond=false",
                           "-addr", "127.0.0.1:0", "-web", root_ + "/web"},
                          o);
    if (!pid) return;
    pid_ = *pid;
    std::regex re("\\(front\\) listening on http://0\\.0\\.0\\.0:([0-9]+)");
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      auto log = sys::ReadFile(root_ + "/bin/host.log");
      std::smatch m;
      if (log && std::regex_search(*log, m, re)) port_ = std::stoi(m[1]);
      std::this_thread::sleep_for(25ms);
    }
  }
  ~Host() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
  int Port() const { return port_; }

 private:
  std::string root_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A new session of `cfg` through /ws: the socket after the session message.
std::unique_ptr<net::WsConn> wsSession(asio::io_context& io, int port,
                                       const sessmeta::Config& cfg) {
  std::string url = fmt::format("ws://127.0.0.1:{}/ws?token={}&shell={}&config={}", port, kToken,
                                cfg.shell, net::QueryEscape(sessmeta::EncodeConfig(cfg)));
  auto ws = co::RunBlocking(io, net::DialWs(url));
  if (!ws) return nullptr;
  auto first = co::RunBlocking(io, (*ws)->Read());
  if (!first || first->data.find("\"session\"") == std::string::npos) return nullptr;
  return std::move(*ws);
}

// The same session straight from the daemon.
std::unique_ptr<Conn> daemonSession(const Daemon& d, const sessmeta::Config& cfg) {
  auto launch = shells::ResolveLocalLaunch(cfg);
  auto c = Conn::Dial(d.Addr());
  if (!c) return nullptr;
  auto req = sessiond::testing::Op("attach");
  req.shell = launch.shell;
  req.cmdLine = launch.resolved.cmdLine;
  req.cwd = launch.resolved.cwd;
  req.env = launch.resolved.env;
  auto reply = ipc::Decode<ipc::Response>(c->Call(req));
  if (!reply || !reply->ok) return nullptr;
  return c;
}

// --- throughput ------------------------------------------------------------------------------

double wsRate(asio::io_context& io, int port, const sessmeta::Config& cfg, std::size_t* bytes) {
  auto start = Clock::now();
  auto ws = wsSession(io, port, cfg);
  if (!ws) return 0;
  *bytes = 0;
  for (;;) {
    auto m = co::RunBlocking(io, ws->Read());
    if (!m) break;
    if (m->type == net::WsType::binary) *bytes += m->data.size();
  }
  return *bytes / seconds(Clock::now() - start) / 1e6;
}

double daemonRate(const Daemon& d, const sessmeta::Config& cfg, std::size_t* bytes) {
  auto start = Clock::now();
  auto c = daemonSession(d, cfg);
  if (!c) return 0;
  *bytes = 0;
  while (auto f = c->Next(120s)) {
    if (f->type == ipc::FrameData) *bytes += f->payload.size();
    if (f->type == ipc::FrameExit) break;
  }
  return *bytes / seconds(Clock::now() - start) / 1e6;
}

void throughput(const Config& cfg, const Daemon& d, asio::io_context& io, int port,
                const std::string& dir) {
  const std::string file = dir + "/payload.txt";
  {
    std::ofstream out(file);
    std::string line;
    for (int i = 0; i < 10; ++i) line += "0123456789";
    line += "\n";
    for (std::size_t n = 0; n < cfg.fileBytes; n += line.size()) out << line;
  }
  const sessmeta::Config session{.shell = "sh", .launch = "cat '" + file + "'; exit"};
  double ws = 0, direct = 0;
  std::size_t wsBytes = 0, directBytes = 0;
  // Interleaved, best of each: the machine's other work only ever slows a run down.
  for (int r = 0; r < cfg.throughputRuns; ++r) {
    direct = std::max(direct, daemonRate(d, session, &directBytes));
    ws = std::max(ws, wsRate(io, port, session, &wsBytes));
  }
  std::printf("\n== output throughput: cat of a %zu MiB file until the session ends, best of %d\n",
              cfg.fileBytes >> 20, cfg.throughputRuns);
  std::printf("  %-14s %8.1f MB/s  (%zu bytes)\n", "daemon attach", direct, directBytes);
  std::printf("  %-14s %8.1f MB/s  (%zu bytes)\n", "/ws", ws, wsBytes);
  std::printf("  /ws over daemon attach: %.2f (target >= 0.70)\n", direct ? ws / direct : 0);
  std::remove(file.c_str());
}

// --- keystroke echo --------------------------------------------------------------------------

const sessmeta::Config kEchoSession{.shell = "sh", .launch = "stty raw -echo; exec cat"};

// Samples in microseconds of `roundTrip` (false: no echo within the limit).
template <typename RoundTrip>
std::vector<double> sample(int samples, RoundTrip roundTrip) {
  for (int i = 0; i < 200 && !roundTrip('r', 50ms); ++i) {  // until stty has run
  }
  std::vector<double> us;
  for (int i = 0; i < samples; ++i) {
    auto t0 = Clock::now();
    if (!roundTrip('k', 1s)) break;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    std::this_thread::sleep_for(2ms);
  }
  return us;
}

std::vector<double> wsEcho(asio::io_context& io, int port, int samples) {
  auto ws = wsSession(io, port, kEchoSession);
  if (!ws) return {};
  return sample(samples, [&](char key, std::chrono::milliseconds limit) {
    return co::RunBlocking(io, [&]() -> asio::awaitable<bool> {
      if (co_await ws->Write(net::WsType::binary, std::string_view(&key, 1))) co_return false;
      asio::steady_timer timer(co_await asio::this_coro::executor, limit);
      timer.async_wait([&](boost::system::error_code ec) {
        if (!ec) ws->CloseNow();
      });
      for (;;) {
        auto m = co_await ws->Read();
        if (!m) co_return false;
        if (m->data.find(key) != std::string::npos) co_return true;
      }
    }());
  });
}

std::vector<double> daemonEcho(const Daemon& d, int samples) {
  auto c = daemonSession(d, kEchoSession);
  if (!c) return {};
  return sample(samples, [&](char key, std::chrono::milliseconds limit) {
    c->SendFrame(ipc::FrameData, std::string(1, key));
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      auto f =
          c->Next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!f) return false;
      if (f->type == ipc::FrameData && f->payload.find(key) != std::string::npos) return true;
    }
    return false;
  });
}

void echo(const Config& cfg, const Daemon& d, asio::io_context& io, int port) {
  auto direct = daemonEcho(d, cfg.echoSamples);
  auto ws = wsEcho(io, port, cfg.echoSamples);
  std::printf("\n== keystroke echo: %d single bytes 2 ms apart, raw-mode cat\n", cfg.echoSamples);
  for (auto [name, us] : {std::pair{"daemon attach", &direct}, std::pair{"/ws", &ws}}) {
    std::printf("  %-14s p50 %7.1f us  p99 %7.1f us  (%zu samples)\n", name, percentile(*us, 0.5),
                percentile(*us, 0.99), us->size());
  }
  std::printf("  /ws over daemon attach: p50 %+.1f us (target <= +1000)\n",
              percentile(ws, 0.5) - percentile(direct, 0.5));
}

}  // namespace
}  // namespace hv::bench

int main(int argc, char** argv) {
  using namespace hv::bench;
  signal(SIGPIPE, SIG_IGN);
  bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  const Config cfg = smoke ? Config{4u << 20, 1, 100} : Config{64u << 20, 3, 2000};
  hv::sys::testing::TempDir dir;
  // The bridge's startup scripts go to the host's private folder, ours to this one.
  hv::sys::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
  Daemon d;
  if (!d.Started()) {
    std::fprintf(stderr, "wsbridge_bench: the daemon did not start\n%s", d.Log().c_str());
    return 1;
  }
  Host host(d.Addr(), dir / "host");
  if (host.Port() == 0) {
    std::fprintf(stderr, "wsbridge_bench: hvhostd did not start\n");
    return 1;
  }
  boost::asio::io_context io;
  std::printf("WebSocket bridge benchmarks%s\n", smoke ? " (smoke)" : "");
  throughput(cfg, d, io, host.Port(), dir.path());
  echo(cfg, d, io, host.Port());
  return 0;
}
