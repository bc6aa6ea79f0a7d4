// The page benchmark's peers: the same file's output and the same keystrokes through a raw
// pseudo-terminal (its plain readers in turn, the fastest the limit and the slowest the bound of
// a pty-bound path) and through a daemon attachment, every byte compared. Prints one JSON line:
//   {"raw":{"ms":..,"slowestMs":..,"ok":true,"fault":""},"daemon":{..},
//    "rawEcho":{"p50":..,"p99":..,"count":..},"daemonEcho":{..}}
//   webui_peers <file> <keys> <gap-ms>     the file as written; what a terminal shows is compared
//   webui_peers --smoke                    a small file of its own, a few keys
#include <unistd.h>

#include <cstdio>
#include <fstream>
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
using sessiond::testing::OutputCheck;

const std::vector<std::string> kEnv = {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "HOME=/tmp"};

struct Pass {
  double ms = 0;
  std::string fault;
  double slowestMs = 0;  // the raw pty's slowest reader
};

// What a terminal shows of the file: each line feed as CR LF.
std::string shownOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string shown;
  for (char c : ss.str()) {
    if (c == '\n') shown += '\r';
    shown += c;
  }
  return shown;
}

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

TimedRun rawRun(const std::string& file, const std::string& shown, PtyReader reader) {
  const auto t0 = Clock::now();
  RawPty pty({"cat", file}, kEnv);
  if (!pty.Started()) return {0, "did not start"};
  OutputCheck check(shown);
  pty.DrainToEnd(reader, [&check](std::string_view chunk) { check.Add(chunk); });
  return {shown.size() / 1e3 / msSince(t0), check.Fault()};
}

Pass daemonOutput(const Daemon& d, const std::string& file, const std::string& shown) {
  const auto t0 = Clock::now();
  auto c = sessiond::testing::NewSession(d, "cat " + file, kEnv).first;
  if (!c) return {0, "attach failed"};
  OutputCheck check(shown);
  std::optional<ipc::Frame> f;
  while ((f = c->Next(120s)) && f->type != ipc::FrameExit) {
    if (f->type == ipc::FrameData) check.Add(f->payload);
  }
  Pass p{msSince(t0), check.Fault()};
  if (!f) p.fault = "no exit frame; " + p.fault;
  return p;
}

// Milliseconds from each key written to its echo read, keys `gap` apart; empty on a lost echo.
template <class RoundTrip>
std::vector<double> echoes(int keys, std::chrono::milliseconds gap, RoundTrip roundTrip) {
  std::vector<double> ms;
  for (int i = 0; i < 100 && !roundTrip('r'); ++i) {  // until the program reads
  }
  auto next = Clock::now();
  for (int i = 0; i < keys; ++i) {
    std::this_thread::sleep_until(next);
    next += gap;
    const char key = static_cast<char>('a' + i % 26);
    const auto t0 = Clock::now();
    if (!roundTrip(key)) return {};
    ms.push_back(msSince(t0));
  }
  return ms;
}

std::string passJSON(const Pass& p) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "{\"ms\":%.3f,\"slowestMs\":%.3f,\"ok\":%s,\"fault\":\"", p.ms,
                p.slowestMs, p.fault.empty() ? "true" : "false");
  std::string out = buf;
  for (char c : p.fault) out += c == '"' || c == '\\' ? '_' : c;
  return out + "\"}";
}

std::string echoJSON(const std::vector<double>& ms) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "{\"p50\":%.3f,\"p99\":%.3f,\"count\":%zu}", percentile(ms, 0.5),
                percentile(ms, 0.99), ms.size());
  return buf;
}

int run(const std::string& file, int keys, std::chrono::milliseconds gap) {
  Daemon d;
  if (!d.Started()) {
    std::fprintf(stderr, "webui_peers: the daemon did not start\n%s", d.Log().c_str());
    return 1;
  }
  const std::string shown = shownOf(file);
  PtyReaders readers([&](PtyReader reader) { return rawRun(file, shown, reader); });
  Pass daemon;
  readers.Round(1, [&](std::size_t) { daemon = daemonOutput(d, file, shown); });
  auto msAt = [&](double rate) { return rate > 0 ? shown.size() / 1e3 / rate : 0; };
  Pass raw{msAt(readers.Ceiling()), "", msAt(readers.Slowest())};
  for (const auto& fault : readers.Faults()) raw.fault += fault + "; ";

  // Cooked-mode cat: the terminal itself echoes, as in the page's tab.
  RawPty pty({"cat"}, kEnv);
  auto rawEcho = echoes(keys, gap, [&pty](char key) {
    pty.Write(std::string(1, key));
    return pty.ReadUntilByte(key, 1s);
  });
  auto c = sessiond::testing::NewSession(d, "cat", kEnv).first;
  std::vector<double> daemonEcho;
  if (c) {
    daemonEcho = echoes(keys, gap, [&c](char key) {
      c->SendFrame(ipc::FrameData, std::string(1, key));
      const auto deadline = Clock::now() + 1s;
      while (Clock::now() < deadline) {
        auto f = c->Next(1s);
        if (!f) return false;
        if (f->type == ipc::FrameData && f->payload.find(key) != std::string::npos) return true;
      }
      return false;
    });
  }
  std::printf("{\"raw\":%s,\"daemon\":%s,\"rawEcho\":%s,\"daemonEcho\":%s}\n",
              passJSON(raw).c_str(), passJSON(daemon).c_str(), echoJSON(rawEcho).c_str(),
              echoJSON(daemonEcho).c_str());
  const bool ok = raw.fault.empty() && daemon.fault.empty() &&
                  static_cast<int>(rawEcho.size()) == keys &&
                  static_cast<int>(daemonEcho.size()) == keys;
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace hv::bench

int main(int argc, char** argv) {
  using namespace hv::bench;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--smoke") {
    hv::sys::testing::TempDir dir;
    const std::string file = dir.path() + "/out.txt";
    hv::sessiond::testing::WriteNumberedLines(file, 256 << 10);
    return run(file, 10, std::chrono::milliseconds(30));
  }
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: webui_peers <file> <keys> <gap-ms> | --smoke\n");
    return 2;
  }
  return run(args[0], std::stoi(args[1]), std::chrono::milliseconds(std::stoi(args[2])));
}
