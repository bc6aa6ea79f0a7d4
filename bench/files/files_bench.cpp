// The file channel through files_serve over loopback TCP, side by side with socat moving the same
// file (the raw ceiling: no framing, no credit), and against the targets: reads and uploads of
// one large file, many small files, the first byte of ranged reads, host CPU and memory per GiB,
// and throughput over a long link against window/RTT. Every transfer is counted and
// checksummed; a loss fails the run. Prints figures and ratios.
//   files_bench [--smoke] [--netem]
// --netem runs only the long-link measurement in a network namespace with netem delay (root;
// exits 77 when that cannot be had).
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/files/bench_client.h"
#include "bench/files/children.h"
#include "bench/files/delay_line.h"
#include "bench/stats.h"
#include "internal/files/test_data.h"
#include "internal/sys/spawn.h"

namespace hv::files_bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double kMiB = 1 << 20;
constexpr double kGiB = 1 << 30;
// The desktop client's window: 32 frames of 64 KiB in flight.
constexpr double kWindowBytes = 32 * 65536.0;
constexpr auto kDelay = std::chrono::milliseconds(50);

struct Sizes {
  std::size_t big;
  int smallFiles;
  int rangedReads;
  std::size_t longLink;
  int rounds;  // each throughput figure is the best of this many runs, against the noise of a
               // shared machine
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "files_bench: FAILED: %s\n", what.c_str());
  std::exit(1);
}

void writeFile(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary)
      .write(data.data(), static_cast<std::streamsize>(data.size()));
}

StreamSum sumOfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buf(1 << 20);
  StreamSum sum;
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    sum.Add(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())));
  }
  return sum;
}

void expectSame(const StreamSum& got, const StreamSum& want, const std::string& what) {
  if (got.Bytes() != want.Bytes() || got.Value() != want.Value()) {
    fail(what + ": moved " + std::to_string(got.Bytes()) + " bytes of " +
         std::to_string(want.Bytes()) + (got.Bytes() == want.Bytes() ? ", content differs" : ""));
  }
}

std::unique_ptr<Channel> dialChannel(const std::string& address) {
  const int fd = DialLoopback(address);
  if (fd < 0) fail("cannot connect to " + address);
  return std::make_unique<Channel>(fd);
}

// A fresh folder for the files: tmpfs when there is one, so the disk is not what is measured.
std::string workFolder() {
  std::string base = "/dev/shm";
  if (::access(base.c_str(), W_OK) != 0) base = std::filesystem::temp_directory_path().string();
  std::string tmpl = base + "/hv-files-bench-XXXXXX";
  if (!::mkdtemp(tmpl.data())) fail("cannot create a folder in " + base);
  return tmpl;
}

struct Throughput {
  double mibPerSecond = 0;
  double cpuPerGiB = 0;
};

void keepBest(Throughput& best, double seconds, double cpu, std::size_t bytes) {
  const double rate = bytes / kMiB / seconds;
  if (rate > best.mibPerSecond) best = {rate, cpu / (bytes / kGiB)};
}

void printPair(const char* what, const Throughput& ours, const Throughput& socat) {
  std::printf(
      "%-8s files_serve %8.0f MiB/s %5.2f CPU s/GiB | socat %8.0f MiB/s %5.2f CPU s/GiB | "
      "ratio %.2f (target >= 0.80)\n",
      what, ours.mibPerSecond, ours.cpuPerGiB, socat.mibPerSecond, socat.cpuPerGiB,
      ours.mibPerSecond / socat.mibPerSecond);
}

struct Bench {
  Sizes sizes;
  std::string work, home, bigPath;
  std::string big;
  StreamSum bigSum;
  std::string socat;

  // The large file (`bytes` of random content) and the long-link file, its first part.
  void prepare(std::size_t bytes) {
    big = files::testing::RandomBytes(bytes, 1);
    bigSum = SumOf(big);
    bigPath = home + "/big.bin";
    writeFile(bigPath, big);
    writeFile(home + "/long.bin", std::string_view(big).substr(0, sizes.longLink));
  }

  // One round of each; the caller keeps the best.
  void readOurs(const FilesServe& server, Throughput& best) {
    auto ch = dialChannel(server.Address());
    StreamSum sum;
    const double cpu0 = ReadProc(server.Pid()).cpuSeconds;
    const auto start = Clock::now();
    const auto r = ch->Read(1, "home", "big.bin", sum);
    const double secs = bench::seconds(Clock::now() - start);
    if (!r.ok) fail("read: " + r.error);
    expectSame(sum, bigSum, "read through files_serve");
    keepBest(best, secs, ReadProc(server.Pid()).cpuSeconds - cpu0, big.size());
  }

  void readSocat(Throughput& best) {
    const std::string port = std::to_string(FreePort());
    Peer peer(socat, {"-u", "-b", "262144", "FILE:" + bigPath,
                      "TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr"});
    const int fd = DialLoopback("127.0.0.1:" + port);
    if (fd < 0) fail("socat did not listen");
    StreamSum sum;
    const auto start = Clock::now();
    const bool drained = DrainRaw(fd, sum);
    const double secs = bench::seconds(Clock::now() - start);
    ::close(fd);
    double cpu = 0;
    if (!peer.Finish(&cpu) || !drained) fail("socat read failed");
    expectSame(sum, bigSum, "read through socat");
    keepBest(best, secs, cpu, big.size());
  }

  void uploadOurs(const FilesServe& server, Throughput& best) {
    auto ch = dialChannel(server.Address());
    const double cpu0 = ReadProc(server.Pid()).cpuSeconds;
    const auto start = Clock::now();
    const auto r = ch->Upload(1, "home", "", "up.bin", big);
    const double secs = bench::seconds(Clock::now() - start);
    if (!r.ok) fail("upload: " + r.error);
    expectSame(sumOfFile(home + "/up.bin"), bigSum, "upload through files_serve");
    keepBest(best, secs, ReadProc(server.Pid()).cpuSeconds - cpu0, big.size());
  }

  void uploadSocat(Throughput& best) {
    const std::string target = work + "/socat-up.bin";
    std::filesystem::remove(target);
    const std::string port = std::to_string(FreePort());
    Peer peer(socat, {"-u", "-b", "262144", "TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr",
                      "CREATE:" + target});
    const int fd = DialLoopback("127.0.0.1:" + port);
    if (fd < 0) fail("socat did not listen");
    const auto start = Clock::now();
    const bool sent = SendAll(fd, big);
    ::shutdown(fd, SHUT_WR);
    double cpu = 0;
    const bool finished = peer.Finish(&cpu);
    const double secs = bench::seconds(Clock::now() - start);
    ::close(fd);
    if (!sent || !finished) fail("socat upload failed");
    expectSame(sumOfFile(target), bigSum, "upload through socat");
    keepBest(best, secs, cpu, big.size());
  }

  void smallFiles(const FilesServe& server) {
    const std::string folder = home + "/small";
    std::filesystem::create_directories(folder);
    std::vector<StreamSum> sums;
    for (int i = 0; i < sizes.smallFiles; ++i) {
      const std::string data = files::testing::RandomBytes(64 << 10, static_cast<unsigned char>(i));
      writeFile(folder + "/f" + std::to_string(i), data);
      sums.push_back(SumOf(data));
    }
    auto ch = dialChannel(server.Address());
    const auto start = Clock::now();
    for (int i = 0; i < sizes.smallFiles; ++i) {
      StreamSum sum;
      const auto r = ch->Read(i + 1, "home", "small/f" + std::to_string(i), sum);
      if (!r.ok) fail("small file: " + r.error);
      expectSame(sum, sums[i], "small file " + std::to_string(i));
    }
    const double perSecond = sizes.smallFiles / bench::seconds(Clock::now() - start);
    std::printf("small    %d files of 64 KiB on one channel: %.0f files/s (target >= 500: %.1fx)\n",
                sizes.smallFiles, perSecond, perSecond / 500);
  }

  void firstBytes(const FilesServe& server) {
    auto ch = dialChannel(server.Address());
    std::mt19937_64 gen(7);
    std::vector<double> ms;
    for (int i = 0; i < sizes.rangedReads; ++i) {
      const std::int64_t offset = static_cast<std::int64_t>(gen() % (big.size() - 65536));
      StreamSum sum;
      const auto r = ch->Read(i + 1, "home", "big.bin", sum, offset, 65536);
      if (!r.ok) fail("ranged read: " + r.error);
      expectSame(sum, SumOf(std::string_view(big).substr(offset, 65536)), "ranged read");
      ms.push_back(r.firstByteSeconds * 1000);
    }
    std::printf(
        "ranged   %d reads of 64 KiB at random offsets: first byte p50 %.2f ms, p99 %.2f ms\n",
        sizes.rangedReads, bench::percentile(ms, 0.5), bench::percentile(ms, 0.99));
  }

  // Throughput of one read over `address`, whose round trip is measured first with stats.
  void longLink(const std::string& address, const char* path) {
    auto ch = dialChannel(address);
    double rtt = 1e9;
    for (int i = 0; i < 5; ++i) {
      const auto start = Clock::now();
      ch->Request(R"({"op":"stat","id":1,"root":"home"})");
      while (ch->Next().type != 0x13) {
      }
      rtt = std::min(rtt, bench::seconds(Clock::now() - start));
    }
    StreamSum sum;
    const auto start = Clock::now();
    const auto r = ch->Read(2, "home", "long.bin", sum);
    const double secs = bench::seconds(Clock::now() - start);
    if (!r.ok) fail("long-link read: " + r.error);
    expectSame(sum, SumOf(std::string_view(big).substr(0, sizes.longLink)), "long-link read");
    const double rate = sizes.longLink / kMiB / secs;
    const double limit = kWindowBytes / kMiB / rtt;
    std::printf(
        "long     %s, RTT %.0f ms: %.1f MiB/s, window/RTT %.1f MiB/s, ratio %.2f "
        "(target 0.75..1.25)\n",
        path, rtt * 1000, rate, limit, rate / limit);
  }
};

// Runs `ip` with `args`; true on success.
bool ip(const std::vector<std::string>& args) {
  auto rc = sys::SpawnAndWait("/usr/sbin/ip", args);
  return rc && *rc == 0;
}

// A network namespace of our own whose loopback delays every packet by kDelay. Enter moves this
// thread (and what it starts later) into it; the namespace goes with the object.
class NetemNamespace {
 public:
  ~NetemNamespace() {
    if (made_) ip({"netns", "del", name_});
  }
  // Empty on success, else why it cannot be had.
  std::string Enter() {
    if (::geteuid() != 0) return "needs root";
    if (!ip({"netns", "add", name_})) return "cannot create a network namespace";
    made_ = true;
    if (!ip({"-n", name_, "link", "set", "lo", "up"}) ||
        !ip({"netns", "exec", name_, "tc", "qdisc", "add", "dev", "lo", "root", "netem", "delay",
             std::to_string(kDelay.count()) + "ms"})) {
      return "no netem qdisc in this kernel";
    }
    const int fd = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) ::close(fd);
    return entered ? "" : "cannot enter the namespace";
  }

 private:
  std::string name_ = "hvfb" + std::to_string(::getpid());
  bool made_ = false;
};

// The long-link measurement over netem; 77 when it cannot be had.
int runNetem(Bench& b) {
  NetemNamespace ns;
  if (const std::string why = ns.Enter(); !why.empty()) {
    std::printf("netem    skipped: %s\n", why.c_str());
    return 77;
  }
  if (b.big.empty()) b.prepare(b.sizes.longLink);
  FilesServe server(b.home, b.work + "/files_serve-netem.log");
  if (!server.Started()) fail("files_serve did not start in the namespace");
  b.longLink(server.Address(),
             ("netem delay " + std::to_string(kDelay.count()) + " ms on loopback").c_str());
  return 0;
}

int run(bool smoke, bool netemOnly) {
  Bench b;
  b.sizes =
      smoke ? Sizes{64 << 20, 200, 50, 16 << 20, 1} : Sizes{1u << 30, 2000, 200, 128 << 20, 5};
  b.work = workFolder();
  struct Remove {
    std::string path;
    ~Remove() { std::filesystem::remove_all(path); }
  } remove{b.work};
  b.home = b.work + "/home";
  std::filesystem::create_directories(b.home);
  if (netemOnly) return runNetem(b);
  b.prepare(b.sizes.big);
  std::printf("files bench: %.0f MiB in %s%s\n", b.big.size() / kMiB, b.work.c_str(),
              smoke ? " (smoke)" : "");

  b.socat = FindProgram("socat");
  if (b.socat.empty()) fail("socat is not installed (scripts/setup installs it)");
  FilesServe server(b.home, b.work + "/files_serve.log");
  if (!server.Started()) fail("files_serve did not start");
  const double rss0 = ReadProc(server.Pid()).rssMiB;
  // Rounds alternate between the two, so a change in the machine's load touches both alike.
  Throughput readOurs, readSocat, upOurs, upSocat;
  for (int round = 0; round < b.sizes.rounds; ++round) {
    b.readOurs(server, readOurs);
    b.readSocat(readSocat);
  }
  printPair("read", readOurs, readSocat);
  for (int round = 0; round < b.sizes.rounds; ++round) {
    b.uploadOurs(server, upOurs);
    b.uploadSocat(upSocat);
  }
  printPair("upload", upOurs, upSocat);
  const double moved = 2.0 * b.sizes.rounds * b.big.size() / kGiB;
  const double growth = ReadProc(server.Pid()).rssMiB - rss0;
  std::printf(
      "memory   files_serve RSS %.1f -> %.1f MiB after %.1f GiB moved: %.2f MiB per GiB "
      "(target < 16)\n",
      rss0, rss0 + growth, moved, growth / moved);
  b.smallFiles(server);
  b.firstBytes(server);
  {
    DelayLine line(server.Address(), kDelay);
    b.longLink(line.Address(), "user-space delay line, 50 ms each way");
  }
  if (!smoke) runNetem(b);
  return 0;
}

}  // namespace
}  // namespace hv::files_bench

int main(int argc, char** argv) {
  bool smoke = false, netem = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    smoke |= a == "--smoke";
    netem |= a == "--netem";
  }
  return hv::files_bench::run(smoke, netem);
}
