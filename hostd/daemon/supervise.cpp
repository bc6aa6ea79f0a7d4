#include "hostd/daemon/supervise.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "internal/co/coro.h"
#include "internal/net/asio_stream.h"
#include "internal/sys/file.h"
#include "internal/sys/log.h"
#include "internal/sys/paths.h"
#include "internal/sys/spawn.h"
#include "internal/version/version.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
using co::kAwait;

asio::awaitable<void> sleepFor(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(kAwait);
}

std::string besideOf(const std::string& exe, std::string_view name) {
  std::size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return "";
  return exe.substr(0, slash + 1) + std::string(name);
}

}  // namespace

asio::awaitable<bool> dialable(std::string address, std::chrono::steady_clock::duration limit) {
  auto stream = co_await co::WithTimeout(net::DialTCP(address), limit);
  if (!stream || !*stream) co_return false;
  (**stream)->Close();
  co_return true;
}

SessiondSupervisor::SessiondSupervisor(std::string address, std::string token, std::string selfExe,
                                       asio::any_io_executor pool, SuperviseTimings timings)
    : address_(std::move(address)),
      token_(std::move(token)),
      selfExe_(std::move(selfExe)),
      pool_(std::move(pool)),
      t_(timings) {}

std::string SessiondSupervisor::sessiondDiskPath() const {
  return selfExe_.empty() ? "" : besideOf(selfExe_, sys::ExeName("hvsession.exe"));
}

std::string SessiondSupervisor::sessiondLogPath() const {
  std::string path = besideOf(selfExe_, "sessiond.log");
  return path.empty() ? "./sessiond.log" : path;
}

bool SessiondSupervisor::daemonStale(std::int64_t build, const std::string& binHash) const {
  if (binHash.empty()) return build < version::kBuild;
  std::string onDisk = sys::FileSHA256(sessiondDiskPath());
  return !onDisk.empty() && onDisk != binHash;
}

asio::awaitable<void> SessiondSupervisor::askShutdown() {
  // A named request: GCC 12 destroys braced temporaries passed to coroutines twice.
  ipc::Request req{.op = "shutdown", .token = token_};
  (void)co_await dialIPC(address_, std::move(req), t_.ipc);
}

asio::awaitable<void> SessiondSupervisor::waitWhileDialable() {
  for (int i = 0; i < t_.polls; ++i) {
    bool up = co_await dialable(address_, t_.probe);
    if (!up) break;
    co_await sleepFor(t_.pollSleep);
  }
}

asio::awaitable<void> SessiondSupervisor::ensureSessiond() {
  const bool up = co_await dialable(address_, t_.probe);
  if (up) {
    auto hello = co_await sessiondHello(address_, token_, t_.ipc);
    if (!hello) {
      sys::Log("sessiond at {} gave no hello reply: {}", address_, hello.error().text);
      co_return;
    }
    if (!hello->ok) {
      // It does not accept our token; restarting it would not help.
      sys::Log("sessiond at {} refused hello: {}", address_, hello->error);
      co_return;
    }
    if (hello->protoVersion == kFrontProtoVersion) {
      sys::Log("sessiond already up at {} (proto v{})", address_, hello->protoVersion);
      co_return;
    }
    sys::Log("sessiond proto v{} != front v{} — restarting the daemon (incompatible)",
             hello->protoVersion, kFrontProtoVersion);
    co_await askShutdown();
    co_await waitWhileDialable();
  }
  co_await spawnDaemon();
}

asio::awaitable<void> SessiondSupervisor::spawnDaemon() {
  if (selfExe_.empty()) {
    sys::Log("locate self: {}", "cannot read /proc/self/exe");
    co_return;
  }
  const std::string program = sessiondDiskPath();
  struct stat st {};
  if (stat(program.c_str(), &st) != 0) {
    sys::Log("sessiond binary not found at {} — start it manually", program);
    co_return;
  }
  const std::string logPath = sessiondLogPath();
  sys::SpawnOptions options;
  options.detached = true;
  options.outputFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  auto pid = sys::Spawn(program, {"-addr", address_}, options);
  if (options.outputFd >= 0) close(options.outputFd);
  if (!pid) {
    sys::Log("spawn sessiond: {}", pid.error().message());
    co_return;
  }
  sys::Log("spawned sessiond pid={} (log: {})", *pid, logPath);
  for (int i = 0; i < t_.polls; ++i) {
    const bool up = co_await dialable(address_, t_.probe);
    if (up) {
      sys::Log("sessiond is up");
      co_return;
    }
    co_await sleepFor(t_.pollSleep);
  }
  sys::Log("sessiond did not come up within 5s");
}

asio::awaitable<void> SessiondSupervisor::restartStaleDaemonIfIdle() {
  if (gaveUp_) co_return;
  auto hello = co_await sessiondHello(address_, token_, t_.ipc);
  if (!hello || hello->protoVersion != kFrontProtoVersion) co_return;
  bool stale = co_await staleOnPool(*hello);
  if (!stale) co_return;
  auto sessions = co_await queryList(address_, token_, t_.ipc);
  if (!sessions || !sessions->empty()) co_return;
  sys::Log(
      "running daemon differs from the on-disk binary and no live sessions — restarting it to "
      "pick up daemon changes");
  co_await askShutdown();
  co_await waitWhileDialable();
  co_await ensureSessiond();
  hello = co_await sessiondHello(address_, token_, t_.ipc);
  if (!hello) co_return;
  stale = co_await staleOnPool(*hello);
  if (stale) {
    gaveUp_ = true;
    sys::Log(
        "daemon still stale after restart — on-disk binary unchanged (reinstall/reboot pending); "
        "pausing auto-restart");
  }
}

asio::awaitable<bool> SessiondSupervisor::staleOnPool(ipc::Response hello) {
  auto job = [this, build = hello.build, hash = std::move(hello.binHash)] {
    return daemonStale(build, hash);
  };
  co_return co_await co::OnPool(pool_, std::move(job));
}

void SessiondSupervisor::startStaleDaemonWatcher(asio::any_io_executor ex) {
  if (watcherStarted_.exchange(true)) return;
  asio::co_spawn(
      ex,
      [this]() -> asio::awaitable<void> {
        for (;;) {
          co_await restartStaleDaemonIfIdle();
          co_await sleepFor(t_.staleInterval);
        }
      },
      asio::detached);
}

}  // namespace hv::hostd
