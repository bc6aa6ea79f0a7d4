#include "bench/sessiond/soak.h"

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/sessiond/proc_stats.h"

namespace hv::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sessiond::testing::Conn;
using sessiond::testing::Daemon;
using sessiond::testing::Op;

// The reply line to one request on a connection of its own; "" when it could not be sent.
std::string call(const Daemon& d, const ipc::Request& req) {
  auto c = Conn::Dial(d.Addr());
  return c ? c->Call(req) : "";
}

std::size_t sessionsListed(const Daemon& d) {
  auto r = ipc::Decode<ipc::Response>(call(d, Op("list")));
  return r ? r->sessions.size() : SIZE_MAX;
}

struct Counts {
  std::atomic<long> operations{0};
  std::atomic<long> errors{0};
};

// One session's life: create, type, take over, detach and kill; each is one operation.
void cycle(const Daemon& d, long n, Counts& counts) {
  auto step = [&](bool ok) {
    ++counts.operations;
    if (!ok) ++counts.errors;
    return ok;
  };
  auto [first, id] = sessiond::testing::NewSession(d, "cat");
  if (!step(first && !id.empty())) return;
  const std::string word = "soak " + std::to_string(n) + "\r\n";
  first->SendFrame(ipc::FrameData, word.substr(0, word.size() - 2) + "\n");
  step(first->ReadUntil(word + word).find(word + word) != std::string::npos);  // echo, then cat

  auto resume = Op("attach");
  resume.id = id;
  bool tookOver = false;
  if (auto second = Conn::Dial(d.Addr())) {
    const auto reply = ipc::Decode<ipc::Response>(second->Call(resume));
    const auto replay = second->Next();
    const auto kicked = first->Next();
    tookOver = reply && reply->resumed && replay && replay->payload == word + word && kicked &&
               kicked->type == ipc::FrameKicked;
  }  // both detach here
  step(tookOver);
  first.reset();

  auto kill = Op("kill");
  kill.id = id;
  step(call(d, kill) == R"({"ok":true})");
}

// What the daemon may hold after a round, with no session left.
constexpr long kMaxRssKb = 64 * 1024;

// Each client holds three connections at a time.
void raiseFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace

bool Soak(const SoakConfig& cfg, const Daemon& d) {
  raiseFileLimit();
  std::printf("\n== soak: %d clients, %d rounds of %lld s\n", cfg.clients, cfg.rounds,
              static_cast<long long>(cfg.round.count()));
  // Idle means serving: the daemon logs that it listens a moment before it has opened all its
  // descriptors (the signal pipe among them); once it has answered, it has. The answered
  // connection is closed within the daemon's 1 s drain.
  (void)sessionsListed(d);
  std::this_thread::sleep_for(1s);
  const long idleKb = rssKb(d.Pid());
  const int idleFds = fdCount(d.Pid());
  std::printf("  idle       RSS %6.1f MiB, %d fds\n", idleKb / 1024.0, idleFds);
  bool ok = true;
  std::atomic<long> next{0};
  for (int round = 1; round <= cfg.rounds; ++round) {
    Counts counts;
    const auto end = Clock::now() + cfg.round;
    std::vector<std::thread> clients;
    for (int i = 0; i < cfg.clients; ++i) {
      clients.emplace_back([&] {
        while (Clock::now() < end) cycle(d, next++, counts);
      });
    }
    for (auto& t : clients) t.join();
    // The last sessions end, their shells are reaped and the connections close.
    sessiond::testing::Eventually([&] { return sessionsListed(d) == 0; }, 10s);
    const std::size_t left = sessionsListed(d);
    // A listed-as-gone session keeps its pty and process descriptors until its shell is reaped,
    // which the daemon forces 5 s after the close.
    sessiond::testing::Eventually([&] { return fdCount(d.Pid()) <= idleFds; }, 10s);
    const int fds = fdCount(d.Pid());
    std::this_thread::sleep_for(2s);  // the daemon gives ended sessions' memory back within 1 s
    const long kb = rssKb(d.Pid());
    std::printf(
        "  round %d    RSS %6.1f MiB, %d fds, %zu sessions left: %ld operations, %ld errors\n",
        round, kb / 1024.0, fds, left, counts.operations.load(), counts.errors.load());
    ok = ok && counts.errors == 0 && left == 0 && fds <= idleFds && kb <= kMaxRssKb;
  }
  std::printf("  target: RSS after a round within a few MiB of idle, at most %ld MiB\n",
              kMaxRssKb / 1024);
  if (!ok) std::printf("  FAILED: errors, sessions or descriptors left over, or memory kept\n");
  return ok;
}

}  // namespace hv::bench
