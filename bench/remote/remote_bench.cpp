// Remote sessions through the desktop App, one run, side by side: output throughput and keystroke
// echo over the direct link (QUIC, end to end) and over the relay (TLS WebSocket, end to end and
// plain), against the limit (the same program in a pty, the best of several plain readers), the
// daemon attach (what every path carries) and the same links read without the App (the host
// side's figure: what its benchmarks measure). Then Ctrl-C after a flood of `yes`, to a page that
// draws at a WebKitGTK page's pace: how long its prompt waits behind what the path holds. Then the
// time from OpenRemoteSession to the first output byte, direct and relay, on loopback and with
// 50 ms of delay each way between the App and the host (proxies that delay the offer, the UDP path
// and the relay; the host's own connections to its daemon stay fast). The host side (relay agent,
// direct server, bridges) runs in this process with the real hvsession. Every transfer checks its
// bytes. Prints figures and ratios; judges nothing.
//   remote_bench [--smoke]
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <boost/json/parse.hpp>

#include "bench/remote/delay_proxy.h"
#include "bench/sessiond/raw_pty.h"
#include "bench/stats.h"
#include "desktop/app.h"
#include "desktop/remote/test_host_side.h"
#include "internal/ipc/ipc.h"
#include "internal/net/asio_stream.h"
#include "internal/sessmeta/sessmeta.h"
#include "internal/shells/shells.h"
#include "internal/sys/base64.h"
#include "internal/sys/test_env.h"
#include "internal/webwin/headless_host.h"
#include "tests/sessiond/harness.h"

namespace hv::bench {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using desktop::remote::testing::HostSide;
using desktop::remote::testing::TestTrust;
using sessiond::testing::Daemon;
using sessiond::testing::kToken;

struct Config {
  std::size_t fileBytes;
  int throughputRuns;
  int echoSamples;
  int connectSamples;
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "remote_bench: %s\n", what.c_str());
  std::exit(1);
}

// The App's events, decoded per session; waits on them. Output is acknowledged as it arrives, as
// the page's emulator does once it has parsed it, or, once paced, at the pace of a page that
// parses that many bytes a second: output then counts as drawn once acknowledged.
class Collector {
 public:
  ~Collector() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (pacer_.joinable()) pacer_.join();
  }
  webwin::Host& host() { return host_; }
  void pace(double bytesPerSecond) {
    pacer_ = std::thread([this, bytesPerSecond] {
      auto last = Clock::now();
      std::unique_lock lock(mu_);
      while (!cv_.wait_for(lock, 2ms, [&] { return stop_; })) {
        const auto now = Clock::now();
        double budget = bytesPerSecond * seconds(now - last);
        last = now;
        for (auto& [sid, drawn] : drawn_) {
          const auto n = static_cast<std::size_t>(
              std::min(budget, static_cast<double>(out_[sid].size() - drawn)));
          if (n == 0) continue;
          drawn += n;
          budget -= static_cast<double>(n);
          if (app_) app_->AckOutput(sid, static_cast<std::int64_t>(n));
        }
        cv_.notify_all();
      }
    });
  }
  void acknowledgeTo(desktop::App* app) {
    std::lock_guard lock(mu_);
    app_ = app;
  }

  // Waits until `done(output, ended)` holds for `sid`; false after `limit`.
  template <typename F>
  bool wait(const std::string& sid, std::chrono::milliseconds limit, F done) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return done(out_[sid], ended_.contains(sid)); });
  }
  std::string output(const std::string& sid) {
    std::lock_guard lock(mu_);
    return out_[sid];
  }
  // Waits until `done(output, drawn bytes)` holds for `sid` (paced only); false after `limit`.
  template <typename F>
  bool waitDrawn(const std::string& sid, std::chrono::milliseconds limit, F done) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return done(out_[sid], drawn_[sid]); });
  }
  std::size_t drawn(const std::string& sid) {
    std::lock_guard lock(mu_);
    return drawn_[sid];
  }
  std::optional<Clock::time_point> firstOutput(const std::string& sid) {
    std::lock_guard lock(mu_);
    auto it = first_.find(sid);
    return it == first_.end() ? std::nullopt : std::optional(it->second);
  }
  void forget(const std::string& sid) {
    std::lock_guard lock(mu_);
    out_.erase(sid);
    drawn_.erase(sid);
    first_.erase(sid);
    ended_.erase(sid);
  }

 private:
  void take(std::deque<webwin::Event> batch) {
    std::lock_guard lock(mu_);
    const auto now = Clock::now();
    for (auto& e : batch) {
      auto colon = e.name.rfind(':');
      std::string sid = e.name.substr(colon + 1);
      if (e.name.starts_with("term:out:")) {
        const std::string bytes = *sys::DecodeBase64(json::parse(e.value).as_string());
        out_[sid] += bytes;
        first_.try_emplace(sid, now);
        drawn_.try_emplace(sid, 0);
        if (app_ && !pacer_.joinable())
          app_->AckOutput(sid, static_cast<std::int64_t>(bytes.size()));
      } else if (e.name.starts_with("term:exit:") || e.name.starts_with("term:gone:")) {
        ended_.insert(sid);
      }
    }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string> out_;
  std::map<std::string, std::size_t> drawn_;  // paced: bytes acknowledged
  std::map<std::string, Clock::time_point> first_;
  bool stop_ = false;
  std::thread pacer_;
  std::set<std::string> ended_;
  desktop::App* app_ = nullptr;
  webwin::HeadlessHost host_{[this](std::deque<webwin::Event> b) { take(std::move(b)); }};
};

// One way of reaching the host.
struct Route {
  std::string name;
  bool direct;
  bool e2e;
};
const Route kRoutes[] = {
    {"direct e2e", true, true}, {"relay e2e", false, true}, {"relay plain", false, false}};

// An App for `route`, with pins of its own (a pinned host always runs end to end).
class Client {
 public:
  Client(HostSide& host, const TestTrust& trust, const Route& route, const std::string& dir,
         desktop::remote::Timings timings = {})
      : host_(host), route_(route) {
    desktop::Settings s;
    s.pinsPath = dir + "/pins-" + std::to_string(++counter_) + ".json";
    s.reflexive = {"", ""};
    s.tls = trust.tls;
    s.remoteTimings = timings;
    app_ = std::make_unique<desktop::App>(s);
    app_->SetHost(events_.host());
    events_.acknowledgeTo(app_.get());
    app_->SetRegion(host.relayURL(), "");
  }

  // Opens a session of `config`; on the relay routes the direct round is cut short at once, as
  // the page's "use the relay" does. `ctlBase` replaces the control service of the direct route.
  std::string open(const sessmeta::Config& config, const std::string& ctlBase = "") {
    const std::string key = "k" + std::to_string(++counter_);
    std::atomic<bool> opened{false};
    std::thread bail;
    if (!route_.direct) {
      bail = std::thread([&] {
        while (!opened) {
          app_->UseRelayNow(key);
          std::this_thread::sleep_for(1ms);
        }
      });
    }
    auto sid =
        app_->OpenRemoteSession(key,
                                !route_.direct    ? "http://127.0.0.1:1"
                                : ctlBase.empty() ? host_.controlURL()
                                                  : ctlBase,
                                "acct",
                                json::object{{"hostId", "h1"},
                                             {"token", std::string(kToken)},
                                             {"pubKey", route_.e2e ? host_.pubKey() : ""}},
                                config.shell, 200, 50, "", "", sessmeta::EncodeConfig(config), "");
    opened = true;
    if (bail.joinable()) bail.join();
    if (!sid) die(route_.name + ": " + sid.error().text);
    if (app_->RemoteIsDirect(*sid) != route_.direct || app_->RemoteIsE2E(*sid) != route_.e2e) {
      die(route_.name + ": the session runs on another link");
    }
    return *sid;
  }

  desktop::App& app() { return *app_; }
  ~Client() { events_.acknowledgeTo(nullptr); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Collector& events() { return events_; }

 private:
  static inline int counter_ = 0;
  HostSide& host_;
  Route route_;
  Collector events_;
  std::unique_ptr<desktop::App> app_;
};

// --- throughput ------------------------------------------------------------------------------

// Every rate is the output's size over the time from opening the session (or starting the
// program) to its end: a path that sets up more, or holds output back before its first byte, never
// looks faster for it.

// MB/s of the session's output through the App; every byte checked.
double appRate(Client& c, const sessmeta::Config& session, const std::string& expected) {
  const auto start = Clock::now();
  std::string sid = c.open(session);
  if (!c.events().wait(sid, 300s, [](const std::string&, bool ended) { return ended; })) {
    die("no exit from the session");
  }
  std::string out = c.events().output(sid);
  if (out.find(expected) == std::string::npos) die("output lost or changed through the App");
  double rate = out.size() / seconds(Clock::now() - start) / 1e6;
  c.events().forget(sid);
  return rate;
}

// The same link without the App: the link machine's dial, frames read into a buffer.
double linkRate(desktop::remote::testing::IoThread& io, HostSide& host, const TestTrust& trust,
                const Route& route, const sessmeta::Config& session, const std::string& expected) {
  using namespace desktop::remote;
  SessionParams p{.ctlBase = host.controlURL(),
                  .accountToken = "acct",
                  .host = {.hostId = "h1", .token = std::string(kToken)},
                  .shell = session.shell,
                  .config = sessmeta::EncodeConfig(session),
                  .cols = 200,
                  .rows = 50};
  if (route.e2e) p.e2ePub = desktop::decodeHostKey(host.pubKey());
  const auto start = Clock::now();
  auto s = testing::testSession(io.ex(), p);
  DialEnv env{.regionRelay = [&] { return host.relayURL(); },
              .regionStun = [] { return std::string(); },
              .reflexive = {"", ""},
              .tls = trust.tls};
  DialOutcome r = io.run(route.direct ? dialP2P(*s, env, Clock::now() + 20s)
                                      : dialRelay(*s, env, Clock::now() + 12s));
  if (!r.link) die(route.name + " without the App: " + r.error);
  std::mutex mu;
  std::string out;
  r.link->start({.onData =
                     [&](std::string_view b) {
                       std::lock_guard lock(mu);
                       out += b;
                     },
                 .onEvent = [](std::string) {}});
  io.run(r.link->waitDone());
  std::lock_guard lock(mu);
  if (out.find(expected) == std::string::npos) die("output lost or changed on the link");
  return out.size() / seconds(Clock::now() - start) / 1e6;
}

double daemonRate(desktop::remote::testing::IoThread& io, const Daemon& d,
                  const sessmeta::Config& session, const std::string& expected) {
  auto launch = shells::ResolveLocalLaunch(session);
  ipc::Request req = sessiond::testing::Op("attach");
  req.shell = launch.shell;
  req.cmdLine = launch.resolved.cmdLine;
  req.cwd = launch.resolved.cwd;
  req.env = launch.resolved.env;
  // A reader that only reads: the connection's frames into one buffer.
  const auto start = Clock::now();
  auto r =
      io.run([](std::string addr, ipc::Request req) -> asio::awaitable<std::optional<std::string>> {
        auto c = co_await net::DialTCP(addr);
        if (!c) co_return std::nullopt;
        const auto wrote = co_await ipc::WriteJSONLine(**c, req);
        if (wrote) co_return std::nullopt;
        net::BufferedStream in(**c);
        auto reply = co_await ipc::ReadJSONLine<ipc::Response>(in);
        if (!reply || !reply->ok) co_return std::nullopt;
        std::string out;
        for (;;) {
          auto f = co_await ipc::ReadFrame(in);
          if (!f || f->type == ipc::FrameExit) break;
          if (f->type == ipc::FrameData) out += f->payload;
        }
        co_return out;
      }(d.Addr(), req));
  if (!r) die("daemon attach refused");
  if (r->find(expected) == std::string::npos) die("output lost or changed at the daemon");
  return r->size() / seconds(Clock::now() - start) / 1e6;
}

// The same program in a pty of our own, read by `reader`: every byte counted.
TimedRun rawRun(const std::string& file, std::size_t shownBytes, PtyReader reader) {
  const auto start = Clock::now();
  RawPty pty({"sh", "-c", "cat '" + file + "'"}, {"PATH=/usr/bin:/bin", "TERM=xterm-256color"});
  if (!pty.Started()) die("no pty");
  const std::size_t got = pty.DrainToEnd(reader);
  return {shownBytes / seconds(Clock::now() - start) / 1e6,
          got == shownBytes ? "" : fmt::format("{} of {} bytes", got, shownBytes)};
}

void throughput(const Config& cfg, const Daemon& d, HostSide& host, const TestTrust& trust,
                const std::string& dir) {
  const std::string file = dir + "/payload.txt";
  const std::string expected = sessiond::testing::WriteNumberedLines(file, cfg.fileBytes);
  const sessmeta::Config session{.shell = "sh", .launch = "cat '" + file + "'; exit"};
  desktop::remote::testing::IoThread io;
  PtyReaders raw([&](PtyReader reader) { return rawRun(file, expected.size(), reader); });
  double daemon = 0;
  struct Best {
    double app = 0, link = 0;  // through the App, and the same link without it
  };
  std::map<std::string, Best> best;
  std::vector<std::function<void()>> runs = {
      [&] { daemon = std::max(daemon, daemonRate(io, d, session, expected)); }};
  for (const auto& route : kRoutes) {
    Best& b = best[route.name];
    runs.push_back([&] {
      Client c(host, trust, route, dir);
      b.app = std::max(b.app, appRate(c, session, expected));
    });
    runs.push_back(
        [&] { b.link = std::max(b.link, linkRate(io, host, trust, route, session, expected)); });
  }
  // Interleaved, best of each: the machine's other work only ever slows a run down.
  for (int r = 0; r < cfg.throughputRuns; ++r) {
    raw.Round(runs.size(), [&](std::size_t i) { runs[i](); });
  }
  for (const auto& fault : raw.Faults()) die("the raw pty lost bytes: " + fault);
  // The limit is the fastest plain reader of the pty.
  const double limit = raw.Ceiling();
  auto bound = [&](double rate) { return raw.Bounds(rate) ? "   pty-bound" : ""; };
  std::printf("\n== output throughput: cat of a %zu MiB file, start to exit, best of %d\n",
              cfg.fileBytes >> 20, cfg.throughputRuns);
  std::printf("  %-13s %8.1f MB/s  (the limit, the best of its plain readers: %s)\n", "raw pty",
              limit, raw.Figures().c_str());
  std::printf("  %-13s %8.1f MB/s  %.2f of the limit%s\n", "daemon attach", daemon,
              limit ? daemon / limit : 0, bound(daemon));
  for (const auto& route : kRoutes) {
    const Best& b = best[route.name];
    std::printf(
        "  %-13s App %7.1f MB/s   link alone %7.1f MB/s   App/link %.2f   App/limit %.2f%s\n",
        route.name.c_str(), b.app, b.link, b.link ? b.app / b.link : 0, limit ? b.app / limit : 0,
        bound(b.app));
  }
}

// --- keystroke echo --------------------------------------------------------------------------

// Samples in microseconds of `roundTrip`, after the first echo (once stty has run).
template <typename RoundTrip>
std::vector<double> sample(int samples, RoundTrip roundTrip) {
  for (int i = 0; i < 200 && !roundTrip('r', 50ms); ++i) {
  }
  std::vector<double> us;
  for (int i = 0; i < samples; ++i) {
    auto t0 = Clock::now();
    if (!roundTrip('k', 2s)) die("a keystroke was not echoed");
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    std::this_thread::sleep_for(2ms);
  }
  return us;
}

std::vector<double> appEcho(Client& c, int samples) {
  const sessmeta::Config session{.shell = "sh", .launch = "stty raw -echo; exec cat"};
  std::string sid = c.open(session);
  auto roundTrip = [&](char key, std::chrono::milliseconds limit) {
    const std::size_t before = c.events().output(sid).size();
    if (!c.app().SendRemoteInput(sid, sys::EncodeBase64(std::string(1, key)))) return false;
    return c.events().wait(sid, limit, [&](const std::string& out, bool) {
      return out.size() > before && out.find(key, before) != std::string::npos;
    });
  };
  auto us = sample(samples, roundTrip);
  c.app().CloseRemoteSession(sid);
  return us;
}

void echo(const Config& cfg, HostSide& host, const TestTrust& trust, const std::string& dir) {
  std::printf("\n== keystroke echo through the App: %d single bytes 2 ms apart, raw-mode cat\n",
              cfg.echoSamples);
  std::printf(
      "   (output reaches the page through the 8 ms coalescer, whose timer starts at the "
      "first byte)\n");
  RawPty pty({"sh", "-c", "stty raw -echo; exec cat"}, {"PATH=/usr/bin:/bin"});
  auto raw = sample(cfg.echoSamples, [&](char key, std::chrono::milliseconds limit) {
    pty.Write(std::string(1, key));
    return pty.ReadUntilByte(key, limit);
  });
  std::printf("  %-13s p50 %8.1f us  p99 %8.1f us  (%zu samples, the limit)\n", "raw pty",
              percentile(raw, 0.5), percentile(raw, 0.99), raw.size());
  for (const auto& route : kRoutes) {
    Client c(host, trust, route, dir);
    auto us = appEcho(c, cfg.echoSamples);
    std::printf("  %-13s p50 %8.1f us  p99 %8.1f us  (%zu samples)\n", route.name.c_str(),
                percentile(us, 0.5), percentile(us, 0.99), us.size());
  }
}

// --- interrupt under a flood ----------------------------------------------------------------

// A page's terminal draws a flood of `yes` at about this rate (WebKitGTK, canvas).
constexpr double kFloodPageRate = 2 << 20;

// The flood as a terminal shows it: lines of "y", then the interrupt's "^C" after a last line
// the interrupt may have cut; false when a byte went missing or changed on the way.
bool wholeFlood(std::string_view text) {
  std::size_t odd = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (text.substr(at, 3) == "y\r\n") {
      at += 3;
    } else {
      ++odd;
      ++at;
    }
  }
  return odd <= 8;
}

// Ctrl-C after `flood` of `yes` in an interactive shell, to a page that parses kFloodPageRate:
// milliseconds from the key to its prompt drawn, and the bytes drawn after the key. The flood's
// bytes are checked.
std::pair<double, std::size_t> appInterrupt(Client& c, std::chrono::milliseconds flood) {
  const std::string prompt = "hv-bench-ready> ";
  c.events().pace(kFloodPageRate);
  std::string sid = c.open({.shell = "sh"});
  auto promptDrawnFrom = [&](std::size_t from) {
    return [&, from](const std::string& out, std::size_t drawn) {
      const auto at = out.find(prompt, from);
      return at != std::string::npos && drawn >= at + prompt.size();
    };
  };
  auto send = [&](std::string_view text) {
    if (!c.app().SendRemoteInput(sid, sys::EncodeBase64(text))) die("input refused");
  };
  send("PS1='hv-bench''-ready> '\r");
  if (!c.events().waitDrawn(sid, 10s, promptDrawnFrom(0))) die("no prompt");
  send("yes\r");
  std::this_thread::sleep_for(flood);
  const std::size_t drawnAtKey = c.events().drawn(sid);
  const auto key = Clock::now();
  send("\x03");
  if (!c.events().waitDrawn(sid, 120s, promptDrawnFrom(drawnAtKey))) die("no prompt after Ctrl-C");
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - key).count();
  const std::size_t after = c.events().drawn(sid) - drawnAtKey;
  const std::string out = c.events().output(sid);
  const auto from = out.find("y\r\n");
  if (from == std::string::npos ||
      !wholeFlood(std::string_view(out).substr(from, out.find(prompt, from) - from))) {
    die("the flood lost or changed bytes through the App");
  }
  c.app().CloseRemoteSession(sid);
  return {ms, after};
}

void interrupt(HostSide& host, const TestTrust& trust, const std::string& dir,
               std::chrono::milliseconds flood) {
  std::printf("\n== Ctrl-C after %.1f s of yes, to a page that parses %.0f MiB/s\n",
              flood.count() / 1000.0, kFloodPageRate / (1 << 20));
  for (const auto& route : kRoutes) {
    Client c(host, trust, route, dir);
    auto [ms, after] = appInterrupt(c, flood);
    std::printf("  %-13s prompt drawn after %6.0f ms, %5zu KiB drawn after the key\n",
                route.name.c_str(), ms, after >> 10);
  }
}

// --- time to the first output byte -----------------------------------------------------------

// With `delay`, every connection and datagram between the App and the host goes through a proxy
// that holds it that long, each way; each session gets proxies of its own.
void firstByte(const Config& cfg, HostSide& host, const TestTrust& trust, const std::string& dir,
               std::chrono::milliseconds delay) {
  const sessmeta::Config session{.shell = "sh", .launch = "echo ready; exec cat"};
  std::printf("\n== OpenRemoteSession to the first output byte, %s: median of %d\n",
              delay.count() ? fmt::format("{} ms each way", delay.count()).c_str() : "loopback",
              cfg.connectSamples);
  const auto loopback = asio::ip::make_address("127.0.0.1");
  const std::string relay = host.relayURL();
  const auto relayPort = static_cast<unsigned short>(std::stoi(relay.substr(relay.rfind(':') + 1)));
  desktop::remote::testing::IoThread io;
  for (const auto& route : kRoutes) {
    Client c(host, trust, route, dir);
    std::vector<double> ms;
    for (int i = 0; i < cfg.connectSamples; ++i) {
      std::optional<TcpDelay> tcp;
      std::optional<UdpDelay> udp;
      std::string ctlBase;
      if (delay.count() && route.direct) {
        tcp.emplace(io.ex(), asio::ip::tcp::endpoint(loopback, host.controlPort()), delay);
        udp.emplace(
            io.ex(),
            asio::ip::udp::endpoint(loopback, static_cast<unsigned short>(host.directPort())),
            delay);
        host.answerWith({udp->Address()});
        ctlBase = "http://" + tcp->Address();
      } else if (delay.count()) {
        tcp.emplace(io.ex(), asio::ip::tcp::endpoint(loopback, relayPort), delay);
        c.app().SetRegion("wss://" + tcp->Address(), "");
      }
      auto t0 = Clock::now();
      std::string sid = c.open(session, ctlBase);
      if (!c.events().wait(sid, 30s, [](const std::string& out, bool) { return !out.empty(); })) {
        die("no output from a new session");
      }
      ms.push_back(
          std::chrono::duration<double, std::milli>(*c.events().firstOutput(sid) - t0).count());
      c.app().CloseRemoteSession(sid);
      host.answerWith({});
    }
    std::printf("  %-13s %8.1f ms%s\n", route.name.c_str(), percentile(ms, 0.5),
                route.direct ? "" : "  (the direct round cut short at once)");
  }
}

int run(const Config& cfg, bool smoke) {
  sys::testing::TempDir dir;
  sys::testing::ScopedEnv home("HOME", dir.path());
  sys::testing::ScopedEnv config("XDG_CONFIG_HOME", dir / "cfg");
  sys::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
  Daemon d;
  if (!d.Started()) die("the daemon did not start\n" + d.Log());
  const TestTrust& trust = desktop::remote::testing::processTrust();
  HostSide host(d.Addr(), std::string(kToken), trust, dir.path());
  if (!host.Ready()) die("the host side did not start");
  std::printf("Remote session benchmarks%s\n", smoke ? " (smoke)" : "");
  throughput(cfg, d, host, trust, dir.path());
  echo(cfg, host, trust, dir.path());
  interrupt(host, trust, dir.path(), smoke ? 500ms : 3000ms);
  firstByte(cfg, host, trust, dir.path(), 0ms);
  firstByte(cfg, host, trust, dir.path(), 50ms);
  return 0;
}

}  // namespace
}  // namespace hv::bench

int main(int argc, char** argv) {
  using namespace hv::bench;
  signal(SIGPIPE, SIG_IGN);
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  return run(smoke ? Config{2u << 20, 1, 50, 2} : Config{32u << 20, 3, 1000, 10}, smoke);
}
