// Console mirroring's cost: the attach worker (hvhostd attach-console) on a real tmux pane, idle
// and under constant output (yes | head -c N in the pane), against tmux's own client attached to
// the same pane in a pseudo-terminal, the limit in both. CPU counts the mirroring process with its
// children and the tmux server, which does the work for both, to the nanosecond (a client that
// idles hardly runs at all). Under output the worker must stay current: the
// pane's last line must reach the worker's output within a few frames of being drawn (no
// backlog). The worker's output is checked for the pane's rows; a run without them fails (exit
// status 1). Prints ratios against the targets.
//   console_bench [--smoke]
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/sessiond/proc_stats.h"
#include "bench/stats.h"
#include "internal/conapi/test_tmux.h"
#include "internal/sys/spawn.h"

namespace hv::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using conapi::testing::Eventually;

constexpr auto kFrame = 45ms;

std::vector<pid_t> children(pid_t pid) {
  std::vector<pid_t> out;
  std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t c; f >> c;) out.push_back(c);
  return out;
}

// CPU seconds of `pid` with its children (as they are now), and of the tmux server.
struct CpuMeter {
  pid_t pid, server;
  double startOwn = 0, startServer = 0;
  double own() const {
    double t = cpuSeconds(pid);
    for (pid_t c : children(pid)) t += cpuSeconds(c);
    return t;
  }
  void begin() {
    startOwn = own();
    startServer = cpuSeconds(server);
  }
  // Cores used since begin: the program with its children, and the server.
  std::pair<double, double> cores(Clock::duration wall) const {
    const double per = seconds(wall);
    return {(own() - startOwn) / per, (cpuSeconds(server) - startServer) / per};
  }
};

// A program whose output is read on a thread of its own: through a pipe (the worker) or a
// pseudo-terminal (tmux's client).
class Reader {
 public:
  ~Reader() { Stop(); }

  bool StartWorker(const std::string& program, int target) {
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return false;
    auto pid = sys::Spawn(program, {"attach-console", std::to_string(target)},
                          {.outputFd = out[1], .inputFd = in[0], .errorFd = 2});
    close(out[1]);
    close(in[0]);
    input_ = in[1];
    if (!pid) return false;
    pid_ = *pid;
    fd_ = out[0];
    thread_ = std::thread([this] { drain(); });
    return true;
  }

  bool StartClient(const std::string& socket) {
    winsize ws{.ws_row = 24, .ws_col = 80};
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return false;
    if (pid == 0) {
      unsetenv("TMUX");
      setenv("TERM", "xterm-256color", 1);
      execl("/usr/bin/tmux", "tmux", "-S", socket.c_str(), "attach-session", nullptr);
      _exit(127);
    }
    pid_ = pid;
    fd_ = master;
    thread_ = std::thread([this] { drain(); });
    return true;
  }

  pid_t pid() const { return pid_; }
  std::size_t bytes() const { return bytes_; }
  // Whether `needle` came since the last Forget.
  bool Saw(std::string_view needle) {
    std::lock_guard lock(mu_);
    return tail_.find(needle) != std::string::npos;
  }
  void Forget() {
    std::lock_guard lock(mu_);
    tail_.clear();
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    if (input_ >= 0) close(input_);
    fd_ = input_ = -1;
  }

 private:
  void drain() {
    char buf[65536];
    for (;;) {
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes_ += n;
      std::lock_guard lock(mu_);
      tail_.append(buf, n);
      if (tail_.size() > (1 << 20)) tail_.erase(0, tail_.size() - 4096);
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1, input_ = -1;
  std::atomic<std::size_t> bytes_ = 0;
  std::mutex mu_;
  std::string tail_;
  std::thread thread_;
};

struct Figures {
  double idleOwn = 0, idleServer = 0, busyOwn = 0, busyServer = 0;
  double busySeconds = 0, lagSeconds = 0;
  std::size_t busyBytes = 0;
  bool ok = false;
};

// One mirroring program on the pane: idle for `idle`, then `bytes` of output.
Figures measure(conapi::testing::TmuxServers& tmux, const std::string& socket, Reader& r,
                pid_t server, Clock::duration idle, long bytes, int round) {
  Figures f;
  // Started once its first screen arrived.
  if (!Eventually([&] { return r.Saw("$"); })) return f;
  CpuMeter cpu{r.pid(), server};
  cpu.begin();
  auto t0 = Clock::now();
  std::this_thread::sleep_for(idle);
  std::tie(f.idleOwn, f.idleServer) = cpu.cores(Clock::now() - t0);

  const std::string mark = "end-of-output-" + std::to_string(round);
  const std::size_t before = r.bytes();
  r.Forget();
  cpu.begin();
  t0 = Clock::now();
  // The mark ends the output on the cursor's row (rows that scroll past are not mirrored), put
  // together so that the command line itself never shows it.
  const std::string half = mark.substr(0, 4), rest = mark.substr(4);
  tmux.Type(socket, "yes | head -c " + std::to_string(bytes) + "; printf %s " + half + "\"\"" +
                        rest + "; tmux wait-for -S drawn-" + std::to_string(round) + "\r");
  if (!tmux.Run(socket, {"wait-for", "drawn-" + std::to_string(round)})) return f;
  const auto drawn = Clock::now();
  if (!Eventually([&] { return r.Saw(mark); })) {
    std::fprintf(stderr, "console_bench: the pane's last line never reached the output\n");
    return f;
  }
  const auto seen = Clock::now();
  f.busySeconds = seconds(drawn - t0);
  std::tie(f.busyOwn, f.busyServer) = cpu.cores(seen - t0);
  f.lagSeconds = std::max(0.0, seconds(seen - drawn));
  f.busyBytes = r.bytes() - before;
  f.ok = true;
  return f;
}

int run(bool smoke) {
  signal(SIGPIPE, SIG_IGN);
  const auto idle = smoke ? 1s : 20s;
  const long bytes = smoke ? 5L << 20 : 50L << 20;
  conapi::testing::TmuxServers tmux;
  const int pid = tmux.Start("bench", 80, 24);
  if (pid <= 0) {
    std::fprintf(stderr, "console_bench: no tmux server\n");
    return 1;
  }
  const std::string socket = tmux.Socket("bench");
  const pid_t server = std::atoi(tmux.Output(socket, {"display-message", "-p", "#{pid}"}).c_str());

  Figures worker, client;
  {
    Reader r;
    if (!r.StartWorker(HV_BIN_DIR "/hvhostd", pid)) return 1;
    worker = measure(tmux, socket, r, server, idle, bytes, 1);
  }
  {
    Reader r;
    if (!r.StartClient(socket)) return 1;
    client = measure(tmux, socket, r, server, idle, bytes, 2);
  }
  if (!worker.ok || !client.ok) return 1;

  std::printf(
      "console mirroring of one 80x24 tmux pane; CPU in %% of a core: the program with "
      "its children + the tmux server\n");
  const double workerIdle = worker.idleOwn + worker.idleServer;
  const double clientIdle = client.idleOwn + client.idleServer;
  std::printf("  idle %2lds      worker %.3f + %.3f  tmux client %.3f + %.3f  ratio to tmux %.2f\n",
              long(std::chrono::duration_cast<std::chrono::seconds>(idle).count()),
              worker.idleOwn * 100, worker.idleServer * 100, client.idleOwn * 100,
              client.idleServer * 100, clientIdle > 0 ? workerIdle / clientIdle : 0.0);
  const double workerBusy = worker.busyOwn + worker.busyServer;
  const double clientBusy = client.busyOwn + client.busyServer;
  std::printf("  %3ld MiB out   worker %.1f + %.1f  tmux client %.1f + %.1f  ratio to tmux %.2f\n",
              bytes >> 20, worker.busyOwn * 100, worker.busyServer * 100, client.busyOwn * 100,
              client.busyServer * 100, clientBusy > 0 ? workerBusy / clientBusy : 0.0);
  std::printf("  output time   worker run %.2f s  tmux client run %.2f s\n", worker.busySeconds,
              client.busySeconds);
  std::printf(
      "  current       last line %.0f ms after it was drawn (%.1f frames of 45 ms); "
      "tmux client %.0f ms\n",
      worker.lagSeconds * 1000, worker.lagSeconds / seconds(kFrame), client.lagSeconds * 1000);
  std::printf("  bytes moved   worker %zu  tmux client %zu\n", worker.busyBytes, client.busyBytes);
  return 0;
}

}  // namespace
}  // namespace hv::bench

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::string_view(argv[1]) == "--smoke";
  return hv::bench::run(smoke);
}
