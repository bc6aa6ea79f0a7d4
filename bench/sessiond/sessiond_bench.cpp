// Session daemon benchmarks: throughput, flow control over many runs, keystroke echo, the replay,
// many idle sessions and a soak, against a raw pseudo-terminal (for throughput the best of several
// plain readers) and against tmux: for throughput with script and dtach, and with as many idle
// sessions. Prints figures and ratios against the targets; a run that lost or changed output, an
// attachment given up as stalled, and a soak with errors or leftovers, is a failure (exit status
// 1). `--smoke` runs everything briefly; names (throughput, flow, echo, replay, scale, soak) pick
// benchmarks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/sessiond/proc_stats.h"
#include "bench/sessiond/raw_pty.h"
#include "bench/sessiond/soak.h"
#include "bench/stats.h"
#include "internal/conapi/test_tmux.h"
#include "tests/sessiond/harness.h"

namespace hv::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sessiond::testing::Conn;
using sessiond::testing::Daemon;
using sessiond::testing::Op;

struct Config {
  std::size_t fileBytes;
  int throughputRuns;
  int flowRuns;
  int echoSamples;
  int sessions;
  std::chrono::seconds idleWindow;
  int replayRuns;
  SoakConfig soak;
};

const std::vector<std::string> kEnv = {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "HOME=/tmp"};

bool installed(const std::string& prog) {
  for (auto dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    if (access((std::string(dir) + prog).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::unique_ptr<Conn> attachNew(const Daemon& d, const std::string& cmdLine,
                                std::string* id = nullptr) {
  auto c = Conn::Dial(d.Addr());
  if (!c) return nullptr;
  auto req = Op("attach");
  req.cmdLine = cmdLine;
  req.env = kEnv;
  auto reply = ipc::Decode<ipc::Response>(c->Call(req));
  if (!reply || !reply->ok) return nullptr;
  if (id) *id = reply->id;
  return c;
}

// --- throughput ------------------------------------------------------------------------------

// What a program in a pty must deliver: the output exactly; the output and bytes of its own
// (dtach clears the screen first and says goodbye); anything (tmux redraws its screen instead of
// passing every byte on).
enum class Delivery { exact, atLeast, redrawn };

const char* describe(Delivery d) {
  switch (d) {
    case Delivery::exact:
      return "every byte";
    case Delivery::atLeast:
      return "at least every byte";
    case Delivery::redrawn:
      return "redraws: bytes not checked";
  }
  return "";
}

// Rates are the output's size over the time from the program's start to its end: a path that
// starts it later, or sets up more, never looks faster for it.
TimedRun rawRun(const std::vector<std::string>& argv, std::size_t shownBytes, Delivery delivery,
                PtyReader reader) {
  auto start = Clock::now();
  RawPty pty(argv, kEnv);
  if (!pty.Started()) return {0, "did not start"};
  const std::size_t got = pty.DrainToEnd(reader);
  TimedRun r{shownBytes / seconds(Clock::now() - start) / 1e6, ""};
  const bool short_ = delivery == Delivery::exact     ? got != shownBytes
                      : delivery == Delivery::atLeast ? got < shownBytes
                                                      : false;
  if (short_) {
    r.fault = "delivered " + std::to_string(got) + " of " + std::to_string(shownBytes) + " bytes";
  }
  return r;
}

TimedRun daemonRun(const Daemon& d, const std::string& file, const std::string& shown) {
  const long ticks = cpuTicks(d.Pid());
  auto start = Clock::now();
  auto c = attachNew(d, "cat " + file);
  if (!c) return {0, "attach failed"};
  sessiond::testing::OutputCheck check(shown);
  std::optional<ipc::Frame> f;
  while ((f = c->Next(120s)) && f->type != ipc::FrameExit) {
    if (f->type == ipc::FrameData) check.Add(f->payload);
  }
  const double elapsed = seconds(Clock::now() - start);
  std::printf("  (hvsession run: %.2f s, daemon busy %.0f%% of one core)\n", elapsed,
              100.0 * (cpuTicks(d.Pid()) - ticks) / sysconf(_SC_CLK_TCK) / elapsed);
  TimedRun r{shown.size() / elapsed / 1e6, check.Fault()};
  if (!f) r.fault = "no exit frame; " + r.fault;
  return r;
}

// False when a run lost or changed output.
bool throughput(const Config& cfg, const Daemon& d, const std::string& dir) {
  const std::string file = dir + "/payload.txt";
  const std::string shown = sessiond::testing::WriteNumberedLines(file, cfg.fileBytes);
  const std::size_t size = shown.size();
  PtyReaders readers([&](PtyReader reader) {
    return rawRun({"cat", file}, size, Delivery::exact, reader);
  });
  // The daemon, and peer programs between the pty and a plain reader.
  struct Variant {
    std::string name;
    std::function<TimedRun()> run;
    Delivery delivery;
    double best = 0;
    std::vector<std::string> faults;
  };
  auto inPty = [&](std::string name, std::vector<std::string> argv, Delivery delivery) {
    return Variant{
        std::move(name),
        [argv, size, delivery] { return rawRun(argv, size, delivery, PtyReader::blocking); },
        delivery};
  };
  std::vector<Variant> variants;
  variants.push_back({"hvsession", [&] { return daemonRun(d, file, shown); }, Delivery::exact});
  if (installed("script")) {
    variants.push_back(
        inPty("script", {"script", "-qc", "cat " + file, "/dev/null"}, Delivery::exact));
  }
  if (installed("dtach")) {
    variants.push_back(
        inPty("dtach", {"dtach", "-c", dir + "/dtach.sock", "-E", "-z", "-r", "none", "cat", file},
              Delivery::atLeast));
  }
  if (installed("tmux")) {
    variants.push_back(inPty(
        "tmux",
        {"env", "TMUX_TMPDIR=" + dir, "tmux", "-f", "/dev/null", "new-session", "cat " + file},
        Delivery::redrawn));
  }
  // Runs interleaved, best of each kept: the machine's other work only ever slows a run down.
  for (int r = 0; r < cfg.throughputRuns; ++r) {
    readers.Round(variants.size(), [&](std::size_t i) {
      auto run = variants[i].run();
      if (run.fault.empty()) {
        variants[i].best = std::max(variants[i].best, run.rate);
      } else {
        variants[i].faults.push_back(run.fault);
      }
    });
  }
  std::printf(
      "\n== throughput: cat of a %zu MiB file (%zu bytes shown), start to end, best of %d\n",
      cfg.fileBytes >> 20, size, cfg.throughputRuns);
  // The ceiling is the fastest reader of the pty measured here that passes every byte on: a plain
  // reader, or a peer whose extra process lets the work spread over idle cores.
  std::string ceiling = "the plain readers";
  double top = readers.Ceiling();
  for (const auto& v : variants) {
    if (&v != &variants[0] && v.delivery != Delivery::redrawn && v.best > top) {
      ceiling = v.name;
      top = v.best;
    }
  }
  auto row = [&](const std::string& name, double rate, const char* delivery) {
    std::printf("  %-28s %8.1f MB/s  %.2f of the ceiling  (%s)\n", name.c_str(), rate,
                top ? rate / top : 0, delivery);
  };
  for (PtyReader reader : kPtyReaders) {
    row(std::string("raw pty, ") + describe(reader), readers.Best(reader),
        describe(Delivery::exact));
  }
  // A peer that loses output is reported and kept out of the ceiling; only a loss of ours, or of
  // a plain reader the ceiling stands on, fails the run.
  bool ok = readers.Faults().empty();
  for (const auto& fault : readers.Faults()) std::printf("  raw pty FAILED: %s\n", fault.c_str());
  for (const auto& v : variants) {
    const bool peer = &v != &variants[0];
    row(v.name, v.best, describe(v.delivery));
    for (const auto& fault : v.faults)
      std::printf("  %-28s %s: %s\n", v.name.c_str(), peer ? "lost output" : "FAILED",
                  fault.c_str());
    ok = ok && (peer || v.faults.empty());
  }
  const double ours = variants[0].best;
  std::printf("  ceiling: %s; target: hvsession at least 0.60 of it, every byte delivered\n",
              ceiling.c_str());
  std::printf("  readers: %s\n", readers.Figures().c_str());
  std::printf("  hvsession %s the slowest plain reader%s\n",
              readers.Bounds(ours) ? "at or above" : "below",
              readers.Bounds(ours) ? ": pty-bound" : "");
  for (auto peer : {"script", "dtach", "tmux"}) {
    if (!installed(peer)) std::printf("  %-28s not installed\n", peer);
  }
  std::remove(file.c_str());
  return ok;
}

// --- flow control ----------------------------------------------------------------------------

// How often the daemon gave up on an attachment as stalled, by its log.
int stallsLogged(Daemon& d) {
  const std::string log = d.Log();
  int n = 0;
  for (auto at = log.find("output stalled"); at != std::string::npos;
       at = log.find("output stalled", at + 1)) {
    ++n;
  }
  return n;
}

// Many full runs with every byte checked, half of them by a reader that keeps pausing for a few
// milliseconds (the daemon must hold output back for it, never drop any or give it up). False
// when a run lost output or the daemon gave up on a reader.
bool flow(const Config& cfg, Daemon& d, const std::string& dir) {
  const std::string file = dir + "/flow.txt";
  const std::string shown = sessiond::testing::WriteNumberedLines(file, cfg.fileBytes);
  const int stallsBefore = stallsLogged(d);
  std::printf("\n== flow control: %d runs of cat of a %zu MiB file, every byte checked\n",
              cfg.flowRuns, cfg.fileBytes >> 20);
  std::mt19937 rng(1);
  int failed = 0;
  for (int r = 0; r < cfg.flowRuns; ++r) {
    const bool pausing = r % 2 == 1;
    int pauses = 0;
    const auto start = Clock::now();
    auto c = attachNew(d, "cat " + file);
    sessiond::testing::OutputCheck check(shown);
    std::optional<ipc::Frame> f;
    while (c && (f = c->Next(120s)) && f->type != ipc::FrameExit) {
      if (f->type != ipc::FrameData) continue;
      check.Add(f->payload);
      if (pausing && rng() % 64 == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        ++pauses;
      }
    }
    std::string fault = !c ? "attach failed" : !f ? "no exit frame" : check.Fault();
    if (!fault.empty() && check.Fault().size()) fault += "; " + check.Fault();
    std::printf("  run %2d  %-30s %6.1f MB/s  %s\n", r + 1,
                pausing ? ("reader pausing " + std::to_string(pauses) + " times").c_str()
                        : "reader at full speed",
                shown.size() / seconds(Clock::now() - start) / 1e6,
                fault.empty() ? "every byte and the exit frame" : ("FAILED: " + fault).c_str());
    failed += !fault.empty();
  }
  const int stalls = stallsLogged(d) - stallsBefore;
  std::printf("  %d of %d runs complete; attachments given up as stalled: %d\n",
              cfg.flowRuns - failed, cfg.flowRuns, stalls);
  std::remove(file.c_str());
  return failed == 0 && stalls == 0;
}

// --- keystroke echo --------------------------------------------------------------------------

const char* kEchoCmd = "sh -c \"stty raw -echo; exec cat\"";

struct Latency {
  double p50, p99, max;
  int over40;
};

Latency summarize(const std::vector<double>& us) {
  return {
      percentile(us, 0.5), percentile(us, 0.99),
      us.empty() ? 0 : *std::max_element(us.begin(), us.end()),
      static_cast<int>(std::count_if(us.begin(), us.end(), [](double v) { return v >= 40000; }))};
}

// One keystroke's round trip through a terminal; false when the echo did not come within `limit`.
using RoundTrip = std::function<bool(char key, std::chrono::milliseconds limit)>;

RoundTrip rawRoundTrip(RawPty& pty) {
  return [&pty](char key, std::chrono::milliseconds limit) {
    pty.Write(std::string(1, key));
    return pty.ReadUntilByte(key, limit);
  };
}

RoundTrip daemonRoundTrip(Conn& c) {
  return [&c](char key, std::chrono::milliseconds limit) {
    c.SendFrame(ipc::FrameData, std::string(1, key));
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      auto f =
          c.Next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!f) return false;
      if (f->type == ipc::FrameData && f->payload.find(key) != std::string::npos) return true;
    }
    return false;
  };
}

// One run of raw pty and hvsession alternating. With `handedOff` a client names the session's
// foreground application first, which stops the daemon's own detection (its /proc scans) for it.
void echoRun(const Config& cfg, const Daemon& d, bool handedOff) {
  RawPty pty({"sh", "-c", "stty raw -echo; exec cat"}, kEnv);
  std::string id;
  auto c = attachNew(d, kEchoCmd, &id);
  if (!pty.Started() || !c) {
    std::printf("  FAILED: no raw-mode cat\n");
    return;
  }
  if (handedOff) {
    auto req = Op("set-foreground");
    req.id = id;
    req.app = "cat";
    if (auto set = Conn::Dial(d.Addr()); !set || set->Call(req) != R"({"ok":true})") {
      std::printf("  FAILED: set-foreground\n");
      return;
    }
  }
  struct Path {
    const char* name;
    RoundTrip roundTrip;
    std::vector<double> us;
  } paths[] = {{"raw pty", rawRoundTrip(pty), {}}, {"hvsession", daemonRoundTrip(*c), {}}};
  for (auto& p : paths) {
    for (int i = 0; i < 100 && !p.roundTrip('r', 50ms); ++i) {  // until stty has run
    }
  }
  // Alternating, so that both paths see the same load on the machine.
  for (int i = 0; i < cfg.echoSamples; ++i) {
    for (auto& p : paths) {
      auto t0 = Clock::now();
      if (!p.roundTrip('k', 1s)) continue;
      p.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      std::this_thread::sleep_for(2ms);
    }
  }
  for (const auto& p : paths) {
    const auto l = summarize(p.us);
    std::printf("  %-10s p50 %7.1f us  p99 %7.1f us  max %8.1f us  >=40ms %d  (%zu samples)\n",
                p.name, l.p50, l.p99, l.max, l.over40, p.us.size());
  }
  const auto raw = summarize(paths[0].us), hv = summarize(paths[1].us);
  std::printf("  over raw:  p50 %+.1f us (target <= +300), p99 %+.1f us (target <= +2000)\n",
              hv.p50 - raw.p50, hv.p99 - raw.p99);
}

void echo(const Config& cfg, const Daemon& d) {
  std::printf("\n== keystroke echo: %d single bytes 2 ms apart, raw-mode cat, runs alternating\n",
              cfg.echoSamples);
  echoRun(cfg, d, false);
  std::printf(
      " the same with the session's foreground named by a client (no /proc scans for it):\n");
  echoRun(cfg, d, true);
}

// --- many sessions ---------------------------------------------------------------------------

// What a server holds for many idle sessions: its memory per session and its CPU while they idle
// (share of one core).
struct IdleCost {
  double kibPerSession = 0;
  double cpu = 0;
};

// Measured once `sessions` more are open: their memory over `rssBefore`, then CPU over `window`.
IdleCost idleCost(pid_t server, long rssBefore, int sessions, std::chrono::seconds window) {
  IdleCost cost{static_cast<double>(rssKb(server) - rssBefore) / sessions, 0};
  const double cpu0 = cpuSeconds(server);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(window);
  cost.cpu = (cpuSeconds(server) - cpu0) / seconds(Clock::now() - t0);
  return cost;
}

// tmux with the same number of idle sessions of cat, on a socket of its own; nullopt when it is
// not installed or failed.
std::optional<IdleCost> tmuxIdle(const Config& cfg) {
  if (!installed("tmux")) return std::nullopt;
  conapi::testing::TmuxServers tmux;
  if (tmux.Start("scale", 80, 24) <= 0) return std::nullopt;
  const std::string socket = tmux.Socket("scale");
  const pid_t server = std::atoi(tmux.Output(socket, {"display-message", "-p", "#{pid}"}).c_str());
  const long rss0 = rssKb(server);
  // Many sessions per call: tmux runs commands separated by ";" in one go.
  constexpr int kPerCall = 100;
  for (int made = 0; made < cfg.sessions;) {
    std::vector<std::string> args;
    for (int i = 0; i < kPerCall && made < cfg.sessions; ++i, ++made) {
      if (!args.empty()) args.push_back(";");
      args.insert(args.end(), {"new-session", "-d", "cat"});
    }
    if (!tmux.Run(socket, args)) return std::nullopt;
  }
  // Once every new pane runs its cat (the first runs bash).
  const bool started = conapi::testing::Eventually([&] {
    const std::string panes =
        tmux.Output(socket, {"list-panes", "-a", "-F", "#{pane_current_command}"});
    std::size_t cats = 0;
    for (std::size_t at = panes.find("cat"); at != std::string::npos;
         at = panes.find("cat", at + 1)) {
      ++cats;
    }
    return cats == static_cast<std::size_t>(cfg.sessions);
  });
  if (!started) return std::nullopt;
  return idleCost(server, rss0, cfg.sessions, cfg.idleWindow);
}

void scale(const Config& cfg) {
  std::printf("\n== scale: %d idle sessions of cat, beside tmux with as many\n", cfg.sessions);
  Daemon d;
  if (!d.Started()) {
    std::printf("  daemon did not start\n");
    return;
  }
  std::this_thread::sleep_for(300ms);
  const long rss0 = rssKb(d.Pid());
  const int fds0 = fdCount(d.Pid());
  std::vector<double> attachMs;
  for (int i = 0; i < cfg.sessions; ++i) {
    auto t0 = Clock::now();
    auto c = attachNew(d, "cat");
    attachMs.push_back(seconds(Clock::now() - t0) * 1e3);
    if (!c) {
      std::printf("  session %d failed to start\n", i);
      return;
    }
  }
  std::this_thread::sleep_for(3s);  // every watcher has ticked once
  const int fds1 = fdCount(d.Pid());
  const IdleCost ours = idleCost(d.Pid(), rss0, cfg.sessions, cfg.idleWindow);
  std::vector<double> listMs;
  for (int i = 0; i < 20; ++i) {
    auto t0 = Clock::now();
    auto c = Conn::Dial(d.Addr());
    auto reply = c->Call(Op("list"));
    listMs.push_back(seconds(Clock::now() - t0) * 1e3);
  }
  const auto peer = tmuxIdle(cfg);
  std::printf("  RSS       hvsession %.1f KiB per session (target <= 64)", ours.kibPerSession);
  if (peer) {
    std::printf(", tmux's server %.1f KiB: %.2f of tmux\n", peer->kibPerSession,
                ours.kibPerSession / peer->kibPerSession);
  } else {
    std::printf("; tmux not measured\n");
  }
  std::printf("  idle CPU  hvsession %.3f%% of one core over %lld s (target <= 5%%)",
              ours.cpu * 100, static_cast<long long>(cfg.idleWindow.count()));
  if (peer && peer->cpu > 0) {
    std::printf(", tmux's server %.3f%%: %.2f of tmux\n", peer->cpu * 100, ours.cpu / peer->cpu);
  } else if (peer) {
    std::printf(", tmux's server not at all\n");
  } else {
    std::printf("\n");
  }
  std::printf("  fds       %d before, %d after: %.2f per session\n", fds0, fds1,
              static_cast<double>(fds1 - fds0) / cfg.sessions);
  std::printf("  attach    p50 %.2f ms  max %.2f ms (new session)\n", percentile(attachMs, 0.5),
              percentile(attachMs, 1));
  std::printf("  list      p50 %.2f ms  max %.2f ms (%d entries)\n", percentile(listMs, 0.5),
              percentile(listMs, 1), cfg.sessions);
}

// --- replay ----------------------------------------------------------------------------------

// A full ring: what a replay sends.
constexpr std::size_t kReplayBytes = 256 * 1024;

// The floor of a replay: a loopback server of this process, served with blocking calls on a
// thread of its own, that answers each connection's request line at once with a reply line and
// one data frame of the replay's size, and waits for the client's end.
class ReplayLimit {
 public:
  explicit ReplayLimit(std::size_t bytes) : frame_(ipc::kFrameHeaderBytes + bytes, 'r') {
    const auto h = ipc::EncodeFrameHeader(ipc::FrameData, static_cast<std::uint32_t>(bytes));
    std::memcpy(frame_.data(), h.data(), h.size());
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&sa), len) != 0 || listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      return;
    }
    addr_ = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    thread_ = std::thread([this] { serve(); });
  }
  ~ReplayLimit() {
    shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  const std::string& Addr() const { return addr_; }

 private:
  void serve() {
    for (;;) {
      const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      const int one = 1;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      char buf[4096];
      for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0 && !std::memchr(buf, '\n', n);) {
      }
      const std::string reply = "{\"ok\":true,\"id\":\"limit\",\"resumed\":true}\n" + frame_;
      for (std::string_view rest = reply; !rest.empty();) {
        const ssize_t n = write(c, rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      while (read(c, buf, sizeof buf) > 0) {
      }
      close(c);
    }
  }
  std::string frame_;
  int listener_ = -1;
  std::string addr_;
  std::thread thread_;
};

void replay(const Config& cfg, const Daemon& d) {
  std::printf("\n== replay: attach to a session with a full 256 KiB ring, against the floor\n");
  std::string id;
  auto c = attachNew(d, "sh -c \"yes 0123456789abcdef0123456789abcdef | head -c 300000; exec cat\"",
                     &id);
  if (!c) return;
  std::size_t got = 0;
  while (got < 300000) {
    auto f = c->Next(10s);
    if (!f) return;
    if (f->type == ipc::FrameData) got += f->payload.size();
  }
  c.reset();
  ReplayLimit limit(kReplayBytes);
  struct Path {
    const char* name;
    std::string addr;
    std::vector<double> ms;
    std::size_t bytes = 0;
  } paths[] = {{"hvsession", d.Addr()}, {"floor", limit.Addr()}};
  // Alternating, so that both see the same load on the machine.
  for (int i = 0; i < cfg.replayRuns; ++i) {
    for (auto& p : paths) {
      auto t0 = Clock::now();
      auto r = Conn::Dial(p.addr);
      if (!r) continue;
      auto req = Op("attach");
      req.id = id;
      r->Call(req);
      auto f = r->Next();
      if (!f) continue;
      p.ms.push_back(seconds(Clock::now() - t0) * 1e3);
      p.bytes = f->payload.size();
    }
  }
  for (const auto& p : paths) {
    std::printf("  %-10s %zu bytes: p50 %.2f ms  p90 %.2f ms  max %.2f ms over %zu attaches\n",
                p.name, p.bytes, percentile(p.ms, 0.5), percentile(p.ms, 0.9), percentile(p.ms, 1),
                p.ms.size());
  }
  std::printf("  hvsession over the floor: p50 %+.2f ms, max %+.2f ms (target: max < 5 ms)\n",
              percentile(paths[0].ms, 0.5) - percentile(paths[1].ms, 0.5),
              percentile(paths[0].ms, 1) - percentile(paths[1].ms, 1));
}

}  // namespace
}  // namespace hv::bench

int main(int argc, char** argv) {
  using namespace hv::bench;
  bool smoke = false;
  std::vector<std::string> only;  // names of the benchmarks to run; empty: all
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--smoke") {
      smoke = true;
    } else {
      only.push_back(a);
    }
  }
  auto wanted = [&](const std::string& name) {
    return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
  };
  const Config cfg = smoke ? Config{8u << 20, 1, 2, 200, 50, 3s, 10, {10, 2, 2s}}
                           : Config{200u << 20, 3, 10, 5000, 1000, 30s, 50, {200, 3, 40s}};
  hv::sys::testing::TempDir dir;
  Daemon d;
  if (!d.Started()) {
    std::fprintf(stderr, "sessiond_bench: the daemon did not start\n%s", d.Log().c_str());
    return 1;
  }
  std::printf("sessiond benchmarks%s\n", smoke ? " (smoke)" : "");
  bool ok = true;
  if (wanted("throughput")) ok = throughput(cfg, d, dir.path()) && ok;
  if (wanted("flow")) ok = flow(cfg, d, dir.path()) && ok;
  if (wanted("echo")) echo(cfg, d);
  if (wanted("replay")) replay(cfg, d);
  if (wanted("scale")) scale(cfg);
  if (wanted("soak")) {
    Daemon fresh;  // its own daemon, so the idle size is that of a daemon that served nothing
    ok = fresh.Started() && Soak(cfg.soak, fresh) && ok;
  }
  return ok ? 0 : 1;
}
