// Terminal output and keystroke echo through every bridge a remote client can take to one real
// session daemon, in one run: straight from the daemon (the direct attach), the front listener's
// /ws route, and the relay, through the fake relay of tests/fakes/relay, plaintext and end to end
// encrypted. The plaintext relay is served twice: by a relay-only hvhostd, and by the relay agent
// run in this process on a thread of its own (as in hvhostd), which also serves the end-to-end
// clients, since only a host that has joined a control service holds an end-to-end identity.
// Every path carries the session's output as its pty gives it, so the pty bounds them all: the
// limit is the same program in a pty of our own, the best of several plain readers. The fake
// relay alone, passing the same bytes between two WebSocket clients in messages of the sizes the
// bridges send, is measured beside it to show how far it is from bounding the relay paths. Every
// byte of output is checked; a run that lost or changed output is a failure (exit status 1).
// Prints ratios against the limit and the targets.
//   bridges_bench [--smoke] [throughput] [echo]    (names pick benchmarks; none: all)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json/parse.hpp>

#include "bench/sessiond/raw_pty.h"
#include "bench/stats.h"
#include "hostd/relay/relay_agent.h"
#include "internal/co/coro.h"
#include "internal/e2e/conn.h"
#include "internal/e2e/host_key.h"
#include "internal/net/buffered_stream.h"
#include "internal/net/query.h"
#include "internal/net/ws_conn.h"
#include "internal/net/ws_stream.h"
#include "internal/sessmeta/sessmeta.h"
#include "internal/shells/shells.h"
#include "internal/sys/file.h"
#include "internal/sys/log.h"
#include "internal/sys/spawn.h"
#include "internal/sys/test_env.h"
#include "tests/fakes/relay/fake_relay.h"
#include "tests/sessiond/harness.h"

namespace hv::bench {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sessiond::testing::kToken;
using std::chrono::milliseconds;

struct Config {
  std::size_t fileBytes;
  int throughputRuns;
  int echoSamples;
};

// The relay's host ids and secrets: hvhostd, the agent in this process, the limit's fake host.
constexpr char kProcessHost[] = "h1";
constexpr char kAgentHost[] = "h2";
constexpr char kLimitHost[] = "limit";
constexpr char kSecret[] = "relay-secret";

// The largest message each bridge sends with session output: a daemon frame's payload on the
// plaintext bridges, an end-to-end record (65,535 bytes and its 4-byte header) on the other.
constexpr std::size_t kPlainMessage = ipc::kMaxOutputChunk;
constexpr std::size_t kRecordMessage = 4 + e2e::kMaxRecord;

// hvhostd in relay-only mode on the benchmark's daemon; its front listener serves /ws.
class HostProcess {
 public:
  HostProcess(const std::string& sessiondAddr, const std::string& root, const std::string& relay)
      : root_(root) {
    fs::create_directory(root_);
    for (auto d : {"bin", "home", "cfg", "run", "web"}) fs::create_directory(root_ + "/" + d);
    fs::copy_file(HV_BIN_DIR "/hvhostd", root_ + "/bin/hvhostd");
    sys::SpawnOptions o;
    o.env = {"PATH=/usr/bin:/bin",
             "HOME=" + root_ + "/home",
             "XDG_CONFIG_HOME=" + root_ + "/cfg",
             "XDG_RUNTIME_DIR=" + root_ + "/run",
             "HARVELIN_TOKEN=" + std::string(kToken),
             std::string("HARVELIN_AGENT_SECRET=") + kSecret};
    auto pid = sys::Spawn(
        root_ + "/bin/hvhostd",
        {"-controld", "", "-relay", relay, "-host-id", kProcessHost, "-sessiond", sessiondAddr,
         "-spawn-sessiond=false", "-addr", "127.0.0.1:0", "-web", root_ + "/web"},
        o);
    if (!pid) return;
    pid_ = *pid;
    std::regex re("\\(front\\) listening on http://0\\.0\\.0\\.0:([0-9]+)");
    for (int i = 0; i < 400 && (port_ == 0 || !relayUp_); ++i) {
      auto log = sys::ReadFile(root_ + "/bin/host.log");
      std::smatch m;
      if (log && std::regex_search(*log, m, re)) port_ = std::stoi(m[1]);
      relayUp_ = log && log->find("relay agent connected to") != std::string::npos;
      std::this_thread::sleep_for(25ms);
    }
  }
  ~HostProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
  bool Ready() const { return port_ != 0 && relayUp_; }
  int Port() const { return port_; }

 private:
  std::string root_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool relayUp_ = false;
};

// The relay agent of hvhostd in this process, on a thread and io_context of its own, with the
// end-to-end identity a joined host has. `configDir` holds its host key.
class HostAgentThread {
 public:
  HostAgentThread(const std::string& sessiondAddr, const std::string& relay) {
    e2e::setE2EIdentity(kAgentHost);
    identity_ = e2e::e2eIdentity();
    auto env = std::make_shared<hostd::BridgeEnv>();
    env->session = {
        .token = std::string(kToken), .sessiondAddr = sessiondAddr, .pool = pool_.get_executor()};
    env->attach.pool = pool_.get_executor();
    hostd::RelayAgentSettings settings{.relayBase = relay, .hostID = kAgentHost, .secret = kSecret};
    asio::co_spawn(io_, hostd::runAgent(settings, env),
                   asio::bind_cancellation_slot(stop_.slot(), [](std::exception_ptr) {}));
    thread_ = std::thread([this] { io_.run(); });
  }
  ~HostAgentThread() {
    asio::post(io_, [this] { stop_.emit(asio::cancellation_type::terminal); });
    work_.reset();
    thread_.join();
    pool_.join();
  }
  const e2e::E2EIdentity& Identity() const { return identity_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  asio::thread_pool pool_{1};
  asio::cancellation_signal stop_;
  e2e::E2EIdentity identity_;
  std::thread thread_;
};

// The limit's host: holds a control socket and answers every client by sending `payload` on the
// pairing's data socket in messages of `message` bytes, then closing it; on a thread of its own.
class LimitHost {
 public:
  LimitHost(const std::string& relay) : relay_(relay) {
    asio::co_spawn(io_, control(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LimitHost() {
    asio::post(io_, [this] {
      if (ctl_) ctl_->CloseNow();
    });
    work_.reset();
    thread_.join();
  }
  // What the next client is sent.
  void Next(const std::string* payload, std::size_t message) {
    asio::post(io_, [=, this] {
      payload_ = payload;
      message_ = message;
    });
  }

 private:
  asio::awaitable<void> control() {
    auto c = co_await net::DialWs(relay_ + "/agent?host=" + kLimitHost + "&secret=" + kSecret);
    if (!c) co_return;
    ctl_ = std::move(*c);
    for (;;) {
      auto m = co_await ctl_->Read();
      if (!m) break;
      auto open = boost::json::parse(m->data);
      const std::string pair(open.as_object()["pair"].as_string());
      asio::co_spawn(io_, serve(pair, payload_, message_), asio::detached);
    }
  }
  asio::awaitable<void> serve(std::string pair, const std::string* payload, std::size_t message) {
    auto data = co_await net::DialWs(relay_ + "/data?pair=" + net::QueryEscape(pair));
    if (!data) co_return;
    std::string_view rest = *payload;
    while (!rest.empty()) {
      auto ec = co_await (*data)->Write(net::WsType::binary, rest.substr(0, message));
      if (ec) co_return;
      rest.remove_prefix(std::min(message, rest.size()));
    }
    co_await (*data)->Close(1000, "");
  }

  std::string relay_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::shared_ptr<net::WsConn> ctl_;
  const std::string* payload_ = nullptr;
  std::size_t message_ = kPlainMessage;
  std::thread thread_;
};

// --- clients ---------------------------------------------------------------------------------

// One terminal client on one bridge, driven by blocking calls.
class Client {
 public:
  virtual ~Client() = default;
  // The next piece of terminal output; nullopt once the session has ended, after `limit`, or on
  // any failure.
  virtual std::optional<std::string> Next(milliseconds limit) = 0;
  virtual bool Send(char key) = 0;
};

class DaemonClient final : public Client {
 public:
  explicit DaemonClient(std::unique_ptr<sessiond::testing::Conn> c) : c_(std::move(c)) {}
  std::optional<std::string> Next(milliseconds limit) override {
    while (auto f = c_->Next(limit)) {
      if (f->type == ipc::FrameData) return std::move(f->payload);
      if (f->type == ipc::FrameExit) return std::nullopt;
    }
    return std::nullopt;
  }
  bool Send(char key) override {
    c_->SendFrame(ipc::FrameData, std::string(1, key));
    return true;
  }

 private:
  std::unique_ptr<sessiond::testing::Conn> c_;
};

// A plaintext WebSocket client: the session message, then output as binary messages, until the
// socket closes. Without `session` the output starts at once (the limit's fake host).
class WsClient final : public Client {
 public:
  static std::unique_ptr<Client> Open(asio::io_context& io, const std::string& url, bool session) {
    auto ws = co::RunBlocking(io, net::DialWs(url));
    if (!ws) return nullptr;
    auto c = std::unique_ptr<WsClient>(new WsClient(io, std::move(*ws)));
    if (session) {
      auto first = c->read(5s);
      if (!first || first->data.find("\"session\"") == std::string::npos) return nullptr;
    }
    return c;
  }
  std::optional<std::string> Next(milliseconds limit) override {
    while (auto m = read(limit)) {
      if (m->type == net::WsType::binary) return std::move(m->data);
    }
    return std::nullopt;
  }
  bool Send(char key) override {
    return !co::RunBlocking(io_, ws_->Write(net::WsType::binary, std::string_view(&key, 1)));
  }

 private:
  WsClient(asio::io_context& io, std::unique_ptr<net::WsConn> ws) : io_(io), ws_(std::move(ws)) {}
  std::optional<net::WsMessage> read(milliseconds limit) {
    auto m = co::RunBlocking(io_, co::WithTimeout(ws_->Read(), limit));
    if (!m || !*m) return std::nullopt;
    return std::move(**m);
  }
  asio::io_context& io_;
  std::unique_ptr<net::WsConn> ws_;
};

// An end-to-end relay client: the handshake and the attach line inside binary messages, then the
// daemon's frames, as the desktop client speaks them.
class E2EClient final : public Client {
 public:
  static std::unique_ptr<Client> Open(asio::io_context& io, const std::string& url,
                                      const e2e::E2EIdentity& host, const sessmeta::Config& cfg) {
    auto ws = co::RunBlocking(io, net::DialWs(url));
    if (!ws) return nullptr;
    auto c = std::unique_ptr<E2EClient>(new E2EClient(io, std::move(*ws)));
    const bool ok = co::RunBlocking(io, [&]() -> asio::awaitable<bool> {
      const std::vector<std::uint8_t> pub(host.key.pub.begin(), host.key.pub.end());
      auto conn =
          co_await e2e::ClientConn(c->stream_, pub, e2e::GenerateKeyPair().value(), host.hostID);
      if (!conn) co_return false;
      c->conn_ = std::move(*conn);
      c->in_ = std::make_unique<net::BufferedStream>(*c->conn_);
      const std::string line = std::string(R"({"token":")") + std::string(kToken) +
                               R"(","shell":")" + cfg.shell + R"(","config":)" +
                               sessmeta::EncodeConfig(cfg) + "}\n";
      auto ec = co_await c->conn_->WriteAll(asio::buffer(line));
      if (ec) co_return false;
      auto reply = co_await c->in_->ReadLine(4096);
      co_return reply && reply->find("\"session\"") != std::string_view::npos;
    }());
    if (!ok) return nullptr;
    return c;
  }
  std::optional<std::string> Next(milliseconds limit) override {
    for (;;) {
      auto f = co::RunBlocking(io_, co::WithTimeout(ipc::ReadFrame(*in_), limit));
      if (!f || !*f || (*f)->type == ipc::FrameExit) return std::nullopt;
      if ((*f)->type == ipc::FrameData) return std::move((*f)->payload);
    }
  }
  bool Send(char key) override {
    return !co::RunBlocking(io_, ipc::WriteFrame(*conn_, ipc::FrameData, std::string(1, key)));
  }

 private:
  E2EClient(asio::io_context& io, std::unique_ptr<net::WsConn> ws)
      : io_(io), stream_(std::shared_ptr<net::WsConn>(std::move(ws))) {}
  asio::io_context& io_;
  net::WsByteStream stream_;
  std::unique_ptr<e2e::Conn> conn_;
  std::unique_ptr<net::BufferedStream> in_;
};

// --- the paths -------------------------------------------------------------------------------

struct Env {
  const sessiond::testing::Daemon& daemon;
  asio::io_context& io;
  int frontPort;
  std::string relay;
  const e2e::E2EIdentity& agentIdentity;
  LimitHost& limit;
};

// A way to open a client of a new session of `cfg`; null when that failed.
using Opener = std::function<std::unique_ptr<Client>(const sessmeta::Config& cfg)>;

std::string wsQuery(const sessmeta::Config& cfg) {
  return fmt::format("token={}&shell={}&config={}", kToken, cfg.shell,
                     net::QueryEscape(sessmeta::EncodeConfig(cfg)));
}

Opener daemonPath(const Env& env) {
  return [&env](const sessmeta::Config& cfg) -> std::unique_ptr<Client> {
    auto launch = shells::ResolveLocalLaunch(cfg);
    auto c = sessiond::testing::Conn::Dial(env.daemon.Addr());
    if (!c) return nullptr;
    auto req = sessiond::testing::Op("attach");
    req.shell = launch.shell;
    req.cmdLine = launch.resolved.cmdLine;
    req.cwd = launch.resolved.cwd;
    req.env = launch.resolved.env;
    auto reply = ipc::Decode<ipc::Response>(c->Call(req));
    if (!reply || !reply->ok) return nullptr;
    return std::make_unique<DaemonClient>(std::move(c));
  };
}

Opener frontPath(const Env& env) {
  return [&env](const sessmeta::Config& cfg) {
    return WsClient::Open(
        env.io, fmt::format("ws://127.0.0.1:{}/ws?{}", env.frontPort, wsQuery(cfg)), true);
  };
}

Opener plainRelayPath(const Env& env, const char* host) {
  return [&env, host](const sessmeta::Config& cfg) {
    return WsClient::Open(env.io, fmt::format("{}/h/{}/ws?{}", env.relay, host, wsQuery(cfg)),
                          true);
  };
}

Opener e2eRelayPath(const Env& env) {
  return [&env](const sessmeta::Config& cfg) {
    return E2EClient::Open(env.io, fmt::format("{}/h/{}/ws?e2e=1", env.relay, kAgentHost),
                           env.agentIdentity, cfg);
  };
}

// --- throughput ------------------------------------------------------------------------------

// From opening the session to the end of its output.
TimedRun timedRun(const std::function<std::unique_ptr<Client>()>& open, const std::string& shown) {
  const auto start = Clock::now();
  auto c = open();
  if (!c) return {0, "could not open"};
  sessiond::testing::OutputCheck check(shown);
  while (auto chunk = c->Next(120s)) check.Add(*chunk);
  return {shown.size() / seconds(Clock::now() - start) / 1e6, check.Fault()};
}

struct Path {
  std::string name;
  std::function<TimedRun()> run;
  double best = 0;
  std::vector<std::string> faults;
};

// The session's program in a pty of our own, read by `reader`, every byte checked; from its start
// to its end.
TimedRun rawRun(const std::string& file, const std::string& shown, PtyReader reader) {
  const auto start = Clock::now();
  RawPty pty({"sh", "-c", "cat '" + file + "'"}, {"PATH=/usr/bin:/bin", "TERM=xterm-256color"});
  if (!pty.Started()) return {0, "no pty"};
  sessiond::testing::OutputCheck check(shown);
  pty.DrainToEnd(reader, [&check](std::string_view b) { check.Add(b); });
  return {shown.size() / seconds(Clock::now() - start) / 1e6, check.Fault()};
}

// False when a run lost or changed output.
bool throughput(const Config& cfg, Env& env, const std::string& dir) {
  const std::string file = dir + "/payload.txt";
  const std::string shown = sessiond::testing::WriteNumberedLines(file, cfg.fileBytes);
  const sessmeta::Config session{.shell = "sh", .launch = "cat '" + file + "'; exit"};
  auto of = [&](Opener open) {
    return [open, &session, &shown] { return timedRun([&] { return open(session); }, shown); };
  };
  auto alone = [&](std::size_t message) {
    return [&env, &shown, message] {
      env.limit.Next(&shown, message);
      return timedRun(
          [&] {
            return WsClient::Open(env.io, fmt::format("{}/h/{}/ws", env.relay, kLimitHost), false);
          },
          shown);
    };
  };
  PtyReaders readers([&](PtyReader reader) { return rawRun(file, shown, reader); });
  std::vector<Path> paths;
  paths.push_back({"daemon attach", of(daemonPath(env))});
  paths.push_back({"front /ws", of(frontPath(env))});
  paths.push_back({"relay, hvhostd", of(plainRelayPath(env, kProcessHost))});
  paths.push_back({"relay, agent", of(plainRelayPath(env, kAgentHost))});
  paths.push_back({"relay e2e, agent", of(e2eRelayPath(env))});
  const std::size_t relayAlone = paths.size();
  paths.push_back({"relay alone, 8 KiB messages", alone(kPlainMessage)});
  paths.push_back({"relay alone, 64 KiB messages", alone(kRecordMessage)});
  // Interleaved, best of each: the machine's other work only ever slows a run down.
  for (int r = 0; r < cfg.throughputRuns; ++r) {
    readers.Round(paths.size(), [&](std::size_t i) {
      auto run = paths[i].run();
      if (run.fault.empty()) {
        paths[i].best = std::max(paths[i].best, run.rate);
      } else {
        paths[i].faults.push_back(run.fault);
      }
    });
  }
  const double limit = readers.Ceiling();
  std::printf(
      "\n== output throughput: cat of a %zu MiB file (%zu bytes shown), start to end, best of %d, "
      "every byte checked\n",
      cfg.fileBytes >> 20, shown.size(), cfg.throughputRuns);
  bool ok = readers.Faults().empty();
  for (PtyReader reader : kPtyReaders) {
    std::printf("  %-29s %8.1f MB/s  %5.2f of the limit\n",
                (std::string("raw pty, ") + describe(reader)).c_str(), readers.Best(reader),
                limit > 0 ? readers.Best(reader) / limit : 0);
  }
  for (const auto& f : readers.Faults()) std::printf("  raw pty FAILED: %s\n", f.c_str());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto& p = paths[i];
    if (i >= relayAlone) {
      std::printf("  %-29s %8.1f MB/s  (no session: the relay's own part)\n", p.name.c_str(),
                  p.best);
    } else {
      std::printf("  %-29s %8.1f MB/s  %5.2f of the limit%s\n", p.name.c_str(), p.best,
                  limit > 0 ? p.best / limit : 0, readers.Bounds(p.best) ? "  pty-bound" : "");
    }
    for (const auto& f : p.faults) std::printf("  %-29s FAILED: %s\n", p.name.c_str(), f.c_str());
    ok = ok && p.faults.empty();
  }
  auto ratio = [&](std::size_t a, std::size_t b) {
    return paths[b].best > 0 ? paths[a].best / paths[b].best : 0;
  };
  std::printf(
      "  limit: the pty, the best of its plain readers (%s); pty-bound: at or above the slowest\n",
      readers.Figures().c_str());
  std::printf("  the relay alone carries %.1fx the limit: it does not bound the relay paths\n",
              limit > 0 ? std::min(paths[relayAlone].best, paths.back().best) / limit : 0);
  std::printf("  /ws over daemon attach:                  %.2f\n", ratio(1, 0));
  std::printf(
      "  plain relay over daemon attach:          %.2f hvhostd, %.2f agent (target >= 0.70)\n",
      ratio(2, 0), ratio(3, 0));
  std::printf("  e2e relay over plain relay (agent):      %.2f (target >= 0.85)\n", ratio(4, 3));
  std::remove(file.c_str());
  return ok;
}

// --- keystroke echo --------------------------------------------------------------------------

const sessmeta::Config kEchoSession{.shell = "sh", .launch = "stty raw -echo; exec cat"};

// Round trip of one key: true once output holding it came back within `limit`.
bool roundTrip(Client& c, char key, milliseconds limit) {
  if (!c.Send(key)) return false;
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    auto chunk = c.Next(std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
    if (!chunk) return false;
    if (chunk->find(key) != std::string::npos) return true;
  }
  return false;
}

void echo(const Config& cfg, Env& env) {
  struct EchoPath {
    const char* name;
    std::unique_ptr<Client> client;
    std::vector<double> us;
  } paths[] = {{"daemon attach", daemonPath(env)(kEchoSession)},
               {"front /ws", frontPath(env)(kEchoSession)},
               {"relay, hvhostd", plainRelayPath(env, kProcessHost)(kEchoSession)},
               {"relay, agent", plainRelayPath(env, kAgentHost)(kEchoSession)},
               {"relay e2e, agent", e2eRelayPath(env)(kEchoSession)}};
  for (auto& p : paths) {
    for (int i = 0; p.client && i < 200 && !roundTrip(*p.client, 'r', 50ms); ++i) {
    }  // until stty has run
  }
  // Alternating, so that every path sees the same load on the machine.
  for (int i = 0; i < cfg.echoSamples; ++i) {
    for (auto& p : paths) {
      if (!p.client) continue;
      const auto t0 = Clock::now();
      if (!roundTrip(*p.client, 'k', 1s)) {
        p.client.reset();
        continue;
      }
      p.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      std::this_thread::sleep_for(2ms);
    }
  }
  std::printf("\n== keystroke echo: %d single bytes 2 ms apart, raw-mode cat, paths alternating\n",
              cfg.echoSamples);
  for (const auto& p : paths) {
    std::printf("  %-24s p50 %7.1f us  p99 %7.1f us  (%zu samples)\n", p.name,
                percentile(p.us, 0.5), percentile(p.us, 0.99), p.us.size());
  }
  const double ws = percentile(paths[1].us, 0.5);
  std::printf(
      "  relay over /ws: p50 %+.1f us plain (hvhostd), %+.1f us e2e (agent; plain %+.1f us) "
      "(target <= +1000)\n",
      percentile(paths[2].us, 0.5) - ws, percentile(paths[4].us, 0.5) - ws,
      percentile(paths[3].us, 0.5) - ws);
}

}  // namespace
}  // namespace hv::bench

int main(int argc, char** argv) {
  using namespace hv::bench;
  signal(SIGPIPE, SIG_IGN);
  bool smoke = false;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--smoke") {
      smoke = true;
    } else {
      only.push_back(argv[i]);
    }
  }
  auto wanted = [&](const std::string& name) {
    return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
  };
  const Config cfg = smoke ? Config{4u << 20, 1, 100} : Config{64u << 20, 3, 2000};
  hv::sys::testing::TempDir dir;
  // The bridges' startup scripts, the sessions' saved configurations and the agent's host key go
  // to folders of this run.
  hv::sys::testing::ScopedEnv home("HOME", dir.path());
  hv::sys::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
  hv::sys::testing::ScopedEnv config("XDG_CONFIG_HOME", dir.path());
  // The agent in this process logs like hvhostd; its lines would only clutter the figures.
  hv::sys::SetLogFd(open("/dev/null", O_WRONLY | O_CLOEXEC));
  hv::sessiond::testing::Daemon d;
  if (!d.Started()) {
    std::fprintf(stderr, "bridges_bench: the daemon did not start\n%s", d.Log().c_str());
    return 1;
  }
  hv::fakes::FakeRelay relay({.recordMessages = false});
  for (auto host : {kProcessHost, kAgentHost, kLimitHost}) relay.Accept(host, kSecret);
  HostProcess host(d.Addr(), dir / "host", relay.URL());
  HostAgentThread agent(d.Addr(), relay.URL());
  LimitHost limit(relay.URL());
  const bool relayUp = hv::fakes::FakeRelay::WaitFor(
      [&] {
        return relay.HasControl(kProcessHost) && relay.HasControl(kAgentHost) &&
               relay.HasControl(kLimitHost);
      },
      10s);
  if (!host.Ready() || !relayUp || !agent.Identity().ready) {
    std::fprintf(stderr, "bridges_bench: the hosts did not come up\n");
    return 1;
  }
  boost::asio::io_context io;
  Env env{d, io, host.Port(), relay.URL(), agent.Identity(), limit};
  std::printf("bridge benchmarks%s\n", smoke ? " (smoke)" : "");
  const bool ok = !wanted("throughput") || throughput(cfg, env, dir.path());
  if (wanted("echo")) echo(cfg, env);
  return ok ? 0 : 1;
}
