#include "hostd/bridge/attach_bridge.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "hostd/bridge/control_msg.h"
#include "hostd/bridge/session_attach.h"
#include "internal/co/coro.h"
#include "internal/conapi/consoles.h"
#include "internal/ipc/ipc.h"
#include "internal/sys/errors.h"
#include "internal/sys/log.h"
#include "internal/sys/paths.h"
#include "internal/sys/spawn.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;

using co::kAwait;
constexpr std::size_t kWorkerRead = 32768;
constexpr std::string_view kGoneLine = "{\"type\":\"gone\"}\n";

asio::awaitable<std::optional<AttachLease>> startLease(const AttachEnv& env, std::string id,
                                                       std::string target) {
  if (!env.start) co_return std::nullopt;
  co_return co_await co::OnPool(env.pool, [&] { return env.start(id, target); });
}

// Releases the lease when the bridge ends, however it ends.
struct ReleaseOnExit {
  AttachLease& lease;
  ~ReleaseOnExit() {
    if (lease.release) lease.release();
  }
};

asio::awaitable<error_code> toWorker(AttachWorker& w, std::string_view bytes) {
  auto [ec, n] = co_await asio::async_write(w.input(), asio::buffer(bytes), kAwait);
  co_return ec;
}

// Passes each read of the worker's output to `send` until the output ends or a send fails.
template <typename Send>
asio::awaitable<void> pumpOutput(AttachWorker& w, Send send) {
  std::vector<char> buf(kWorkerRead);
  for (;;) {
    auto [ec, n] = co_await w.output().async_read_some(asio::buffer(buf), kAwait);
    if (ec) co_return;
    auto wec = co_await send(std::string_view(buf.data(), n));
    if (wec) co_return;
  }
}

}  // namespace

AttachStarter consoleStarter() {
  return [](std::string_view id, std::string_view target) -> std::optional<AttachLease> {
    auto started = conapi::attachStart(id, target);
    if (!started) return std::nullopt;
    return AttachLease{std::move(started->id), std::move(started->target),
                       std::move(started->release)};
  };
}

std::vector<std::string> liveMirroring() {
  std::vector<std::string> ids;
  for (const auto& entry : conapi::attachLive()) ids.push_back(entry.first);
  return ids;
}

AttachWorker::AttachWorker(asio::any_io_executor ex, pid_t pid, int inFd, int outFd,
                           std::string target, asio::any_io_executor pool)
    : pid_(pid),
      in_(ex, inFd),
      out_(ex, outFd),
      target_(std::move(target)),
      pool_(std::move(pool)) {}

AttachWorker::~AttachWorker() {
  if (done_) return;
  kill(pid_, SIGKILL);
  std::thread([pid = pid_] { (void)sys::Wait(pid); }).detach();
  sys::Log("attach detach   console pid={}", target_);
}

asio::awaitable<void> AttachWorker::cleanup() {
  if (done_) co_return;
  done_ = true;
  kill(pid_, SIGKILL);
  error_code ignored;
  in_.close(ignored);
  out_.close(ignored);
  co_await co::OnPool(pool_, [this] { return sys::Wait(pid_).has_value(); });
  sys::Log("attach detach   console pid={}", target_);
}

net::Result<std::unique_ptr<AttachWorker>> spawnAttachWorker(asio::any_io_executor ex,
                                                             const AttachEnv& env,
                                                             const std::string& pid) {
  std::string program = env.workerPath.empty() ? sys::SelfExe() : env.workerPath;
  if (program.empty()) return make_error_code(boost::system::errc::no_such_file_or_directory);
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return sys::LastError();
  if (pipe2(out, O_CLOEXEC) != 0) {
    auto ec = sys::LastError();
    close(in[0]);
    close(in[1]);
    return ec;
  }
  // Standard error: a copy of ours (fd 2 itself is replaced in the child first), or /dev/null.
  const char* debug = std::getenv("HVHOSTD_ATTACH_DEBUG");
  int errFd = debug && *debug ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3)
                              : open("/dev/null", O_WRONLY | O_CLOEXEC);
  sys::SpawnOptions options;
  options.inputFd = in[0];
  options.outputFd = out[1];
  options.errorFd = errFd;
  options.newSession = true;  // like every detached child: no signals from our terminal
  auto child = sys::Spawn(program, {"attach-console", pid}, options);
  close(in[0]);
  close(out[1]);
  if (errFd >= 0) close(errFd);
  if (!child) {
    sys::Log("attach start: fork/exec {}: {}", program, child.error().message());
    close(in[1]);
    close(out[0]);
    return child.error();
  }
  sys::Log("attach start    console pid={}", pid);
  return std::make_unique<AttachWorker>(std::move(ex), *child, in[1], out[0], pid, env.pool);
}

asio::awaitable<void> bridgeAttachWorkerIPC(const AttachEnv& env, std::string id,
                                            std::string target, net::BufferedStream& in,
                                            net::ByteStream& out) {
  auto lease = co_await startLease(env, id, std::move(target));
  if (!lease) {
    co_await out.WriteAll(asio::buffer(kGoneLine));
    co_return;
  }
  ReleaseOnExit release{*lease};
  std::string line = sessionInfoMsg("session", lease->id, !id.empty()) + "\n";
  auto ec = co_await out.WriteAll(asio::buffer(line));
  if (ec) co_return;
  auto worker = spawnAttachWorker(co_await asio::this_coro::executor, env, lease->pid);
  if (!worker) co_return;
  AttachWorker& w = **worker;

  auto fromClient = [&]() -> asio::awaitable<void> {
    for (;;) {
      auto frame = co_await ipc::ReadFrame(in);
      if (!frame) co_return;
      if (frame->type != ipc::FrameData) continue;
      auto wec = co_await toWorker(w, frame->payload);
      if (wec) co_return;
    }
  };
  auto send = [&](std::string_view chunk) { return ipc::WriteFrame(out, ipc::FrameData, chunk); };
  co_await (fromClient() || pumpOutput(w, send));
  co_await w.cleanup();
}

asio::awaitable<void> proxyToAttach(net::WsConn& ws, const AttachEnv& env, std::string id,
                                    std::string target) {
  ws.SetReadLimit(net::WsConn::kClientReadLimit);
  auto lease = co_await startLease(env, id, std::move(target));
  if (!lease) {
    co_await ws.Write(net::WsType::text, sessionInfoMsg("gone", "", false));
    co_await ws.Close(1000, "console gone");
    co_return;
  }
  ReleaseOnExit release{*lease};
  auto worker = spawnAttachWorker(co_await asio::this_coro::executor, env, lease->pid);
  if (!worker) {
    co_await ws.Close(1011, "attach failed");
    co_return;
  }
  AttachWorker& w = **worker;
  auto ec = co_await ws.Write(net::WsType::text, sessionInfoMsg("session", lease->id, !id.empty()));
  if (!ec) {
    auto fromClient = [&]() -> asio::awaitable<void> {
      for (;;) {
        auto m = co_await ws.Read();
        if (!m) co_return;
        if (m->type == net::WsType::binary) {
          auto wec = co_await toWorker(w, m->data);
          if (wec) co_return;
          continue;
        }
        auto c = decodeControlMsg(m->data);
        if (!c) {
          co_await toWorker(w, m->data);
        } else if (c->type == "input" && !c->data.empty()) {
          auto wec = co_await toWorker(w, c->data);
          if (wec) co_return;
        }
      }
    };
    auto send = [&](std::string_view chunk) { return ws.Write(net::WsType::binary, chunk); };
    co_await (fromClient() || pumpOutput(w, send));
  }
  co_await w.cleanup();
}

}  // namespace hv::hostd
