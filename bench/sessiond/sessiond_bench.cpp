// Session daemon benchmarks: throughput, keystroke echo, many idle sessions and the replay, each
// against a raw pseudo-terminal and, for throughput, against script, dtach and tmux. Prints
// figures and ratios; judges nothing. `--smoke` runs everything briefly; names (throughput, echo,
// replay, scale) pick benchmarks.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/sessiond/raw_pty.h"
#include "bench/stats.h"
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
  int echoSamples;
  int sessions;
  std::chrono::seconds idleWindow;
  int replayRuns;
};

const std::vector<std::string> kEnv = {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "HOME=/tmp"};

bool installed(const std::string& prog) {
  for (auto dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    if (access((std::string(dir) + prog).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string statusField(pid_t pid, const std::string& key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key + ":", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}
long rssKb(pid_t pid) {
  return std::stol(statusField(pid, "VmRSS"));
}

int fdCount(pid_t pid) {
  int n = 0;
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// utime + stime in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), {});
  std::istringstream rest(s.substr(s.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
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

// Rates are the file's size over the time until the program ended: tmux redraws its screen
// instead of passing every byte on, so the bytes each one delivers are not comparable.
double rawRate(const std::vector<std::string>& argv, std::size_t fileBytes, std::size_t* bytes) {
  auto start = Clock::now();
  RawPty pty(argv, kEnv);
  if (!pty.Started()) return 0;
  *bytes = pty.DrainToEnd();
  return fileBytes / seconds(Clock::now() - start) / 1e6;
}

double daemonRate(const Daemon& d, const std::string& file, std::size_t fileBytes,
                  std::size_t* bytes) {
  const long ticks = cpuTicks(d.Pid());
  auto start = Clock::now();
  auto c = attachNew(d, "cat " + file);
  if (!c) return 0;
  *bytes = 0;
  while (auto f = c->Next(120s)) {
    if (f->type == ipc::FrameData) *bytes += f->payload.size();
    if (f->type == ipc::FrameExit) break;
  }
  const double elapsed = seconds(Clock::now() - start);
  std::printf("  (hvsession run: %.2f s, daemon busy %.0f%% of one core)\n", elapsed,
              100.0 * (cpuTicks(d.Pid()) - ticks) / sysconf(_SC_CLK_TCK) / elapsed);
  return fileBytes / elapsed / 1e6;
}

void throughput(const Config& cfg, const Daemon& d, const std::string& dir) {
  const std::string file = dir + "/payload.txt";
  {
    std::ofstream out(file);
    std::string line;
    for (int i = 0; i < 10; ++i) line += "0123456789";
    line += "\n";
    for (std::size_t n = 0; n < cfg.fileBytes; n += line.size()) out << line;
  }
  const std::size_t size = std::filesystem::file_size(file);
  struct Variant {
    std::string name;
    std::function<double(std::size_t*)> run;
    double best = 0;
    std::size_t bytes = 0;
  };
  auto inPty = [&](std::vector<std::string> argv) {
    return [argv, size](std::size_t* bytes) { return rawRate(argv, size, bytes); };
  };
  std::vector<Variant> variants;
  variants.push_back({"raw pty", inPty({"cat", file})});
  variants.push_back({"hvsession", [&](std::size_t* b) { return daemonRate(d, file, size, b); }});
  if (installed("script"))
    variants.push_back({"script", inPty({"script", "-qc", "cat " + file, "/dev/null"})});
  if (installed("dtach")) {
    variants.push_back({"dtach", inPty({"dtach", "-c", dir + "/dtach.sock", "-E", "-z", "-r",
                                        "none", "cat", file})});
  }
  if (installed("tmux")) {
    variants.push_back({"tmux", inPty({"env", "TMUX_TMPDIR=" + dir, "tmux", "-f", "/dev/null",
                                       "new-session", "cat " + file})});
  }
  // Runs interleaved, best of each kept: the machine's other work only ever slows a run down.
  for (int r = 0; r < cfg.throughputRuns; ++r) {
    for (auto& v : variants) v.best = std::max(v.best, v.run(&v.bytes));
  }
  std::printf("\n== throughput: cat of a %zu MiB file until the end, best of %d\n",
              cfg.fileBytes >> 20, cfg.throughputRuns);
  const double raw = variants[0].best;
  for (const auto& v : variants) {
    std::printf("  %-10s %8.1f MB/s  %.2f of raw (%zu bytes delivered)\n", v.name.c_str(), v.best,
                raw ? v.best / raw : 0, v.bytes);
  }
  for (auto peer : {"script", "dtach", "tmux"}) {
    if (!installed(peer)) std::printf("  %-10s not installed\n", peer);
  }
  std::remove(file.c_str());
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

Latency rawEcho(int samples) {
  RawPty pty({"sh", "-c", "stty raw -echo; exec cat"}, kEnv);
  for (int i = 0; i < 100; ++i) {  // until stty has run and cat copies
    pty.Write("r");
    if (pty.ReadUntilByte('r', 50ms)) break;
  }
  std::vector<double> us;
  for (int i = 0; i < samples; ++i) {
    auto t0 = Clock::now();
    pty.Write("k");
    if (!pty.ReadUntilByte('k', 1s)) break;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    std::this_thread::sleep_for(2ms);
  }
  return summarize(us);
}

Latency daemonEcho(const Daemon& d, int samples) {
  auto c = attachNew(d, kEchoCmd);
  std::vector<double> us;
  if (!c) return summarize(us);
  auto roundTrip = [&](char key, std::chrono::milliseconds limit) {
    c->SendFrame(ipc::FrameData, std::string(1, key));
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      auto f =
          c->Next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!f) return false;
      if (f->type == ipc::FrameData && f->payload.find(key) != std::string::npos) return true;
    }
    return false;
  };
  for (int i = 0; i < 100 && !roundTrip('r', 50ms); ++i) {
  }
  for (int i = 0; i < samples; ++i) {
    auto t0 = Clock::now();
    if (!roundTrip('k', 1s)) break;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    std::this_thread::sleep_for(2ms);
  }
  return summarize(us);
}

void echo(const Config& cfg, const Daemon& d) {
  std::printf("\n== keystroke echo: %d single bytes 2 ms apart, raw-mode cat\n", cfg.echoSamples);
  auto raw = rawEcho(cfg.echoSamples);
  auto hv = daemonEcho(d, cfg.echoSamples);
  std::printf("  %-10s p50 %7.1f us  p99 %7.1f us  max %8.1f us  >=40ms %d\n", "raw pty", raw.p50,
              raw.p99, raw.max, raw.over40);
  std::printf("  %-10s p50 %7.1f us  p99 %7.1f us  max %8.1f us  >=40ms %d\n", "hvsession", hv.p50,
              hv.p99, hv.max, hv.over40);
  std::printf("  over raw:  p50 %+.1f us (target <= +300), p99 %+.1f us (target <= +2000)\n",
              hv.p50 - raw.p50, hv.p99 - raw.p99);
}

// --- many sessions ---------------------------------------------------------------------------

void scale(const Config& cfg) {
  std::printf("\n== scale: %d idle sessions of cat\n", cfg.sessions);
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
  const long rss1 = rssKb(d.Pid());
  const int fds1 = fdCount(d.Pid());
  std::vector<double> listMs;
  for (int i = 0; i < 20; ++i) {
    auto t0 = Clock::now();
    auto c = Conn::Dial(d.Addr());
    auto reply = c->Call(Op("list"));
    listMs.push_back(seconds(Clock::now() - t0) * 1e3);
  }
  const long ticks0 = cpuTicks(d.Pid());
  auto t0 = Clock::now();
  std::this_thread::sleep_for(cfg.idleWindow);
  const double cpu = (cpuTicks(d.Pid()) - ticks0) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
                     seconds(Clock::now() - t0);
  std::printf("  RSS       %ld KiB before, %ld KiB after: %.1f KiB per session (target <= 64)\n",
              rss0, rss1, static_cast<double>(rss1 - rss0) / cfg.sessions);
  std::printf("  fds       %d before, %d after: %.2f per session\n", fds0, fds1,
              static_cast<double>(fds1 - fds0) / cfg.sessions);
  std::printf("  attach    p50 %.2f ms  max %.2f ms (new session)\n", percentile(attachMs, 0.5),
              percentile(attachMs, 1));
  std::printf("  list      p50 %.2f ms  max %.2f ms (%d entries)\n", percentile(listMs, 0.5),
              percentile(listMs, 1), cfg.sessions);
  std::printf("  idle CPU  %.2f%% of one core over %lld s (target <= 5%%)\n", cpu * 100,
              static_cast<long long>(cfg.idleWindow.count()));
}

// --- replay ----------------------------------------------------------------------------------

void replay(const Config& cfg, const Daemon& d) {
  std::printf("\n== replay: attach to a session with a full 256 KiB ring\n");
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
  std::vector<double> ms;
  std::size_t replayBytes = 0;
  for (int i = 0; i < cfg.replayRuns; ++i) {
    auto t0 = Clock::now();
    auto r = Conn::Dial(d.Addr());
    auto req = Op("attach");
    req.id = id;
    r->Call(req);
    auto f = r->Next();
    if (!f) break;
    ms.push_back(seconds(Clock::now() - t0) * 1e3);
    replayBytes = f->payload.size();
  }
  std::printf("  %zu bytes: p50 %.2f ms  max %.2f ms over %zu attaches (target < 5 ms)\n",
              replayBytes, percentile(ms, 0.5), percentile(ms, 1), ms.size());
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
  const Config cfg =
      smoke ? Config{8u << 20, 1, 200, 50, 3s, 10} : Config{200u << 20, 3, 5000, 1000, 30s, 50};
  hv::sys::testing::TempDir dir;
  Daemon d;
  if (!d.Started()) {
    std::fprintf(stderr, "sessiond_bench: the daemon did not start\n%s", d.Log().c_str());
    return 1;
  }
  std::printf("sessiond benchmarks%s\n", smoke ? " (smoke)" : "");
  if (wanted("throughput")) throughput(cfg, d, dir.path());
  if (wanted("echo")) echo(cfg, d);
  if (wanted("replay")) replay(cfg, d);
  if (wanted("scale")) scale(cfg);
  return 0;
}
