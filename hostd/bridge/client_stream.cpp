#include "hostd/bridge/client_stream.h"

#include <algorithm>
#include <climits>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "hostd/bridge/loopback_forward.h"
#include "hostd/control/remoteconfig.h"
#include "internal/e2e/record.h"
#include "internal/ipc/ipc.h"
#include "internal/sys/gotext.h"
#include "internal/sys/log.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

constexpr std::string_view kE2ERequired = R"({"ok":false,"error":"e2e required"})";
constexpr std::string_view kUnauthorized = R"({"ok":false,"error":"unauthorized"})";
constexpr std::string_view kHostTooLow = R"({"ok":false,"error":"host_too_low"})";
constexpr std::string_view kFilesOK = R"({"type":"files","ok":true})";
constexpr std::string_view kForwardOK = R"({"type":"forward","ok":true})";
constexpr std::string_view kBadDirection =
    R"({"ok":false,"error":"unsupported forward direction"})";
constexpr std::string_view kNotAllowed = R"({"ok":false,"error":"forward target not allowed"})";
constexpr std::string_view kDialFailed = R"({"ok":false,"error":"forward dial failed"})";
constexpr std::string_view kNeedsDirect =
    R"({"state":"error","msg":"adb needs a direct (P2P) connection"})";
constexpr std::string_view kNoAdb = R"({"state":"no-adb"})";
constexpr std::string_view kPrompting = R"({"state":"prompting"})";
constexpr std::string_view kCancelled = R"({"state":"cancelled"})";
constexpr std::string_view kUnavailable = R"({"ok":false,"error":"sessiond unavailable"})";
constexpr std::string_view kGone = R"({"type":"gone"})";
constexpr std::string_view kAttachFailed = R"({"ok":false,"error":"attach failed"})";
// The answers of a host without the adb program.
constexpr std::string_view kSetupNeedsDirect =
    R"({"msg":"adb needs a direct (P2P) connection","state":"error"})";
constexpr std::string_view kSetupNoAdb =
    R"({"msg":"adb not found on the host. Install Android platform-tools and make sure adb is on PATH.","state":"no-adb"})";
constexpr std::string_view kStatusNoAdb = R"({"state":"not-connected"})";

constexpr auto kForwardDial = 5s;
constexpr std::string_view kPromptTitle = "Harvelin - Pairing Device";
constexpr std::string_view kPromptMessage =
    "Enter the pairing code shown on the phone\n(Wireless debugging -> Pair device with pairing "
    "code):";

asio::awaitable<net::error_code> replyLine(net::ByteStream& out, std::string_view line) {
  std::string bytes(line);
  bytes.push_back('\n');
  co_return co_await out.WriteAll(asio::buffer(bytes));
}

// A last answer: the stream ends after it whether or not it could be written.
asio::awaitable<void> answer(net::ByteStream& out, std::string_view line) {
  (void)co_await replyLine(out, line);
}

struct CloseOnExit {
  net::ByteStream& stream;
  ~CloseOnExit() { stream.Close(); }
};

int clampInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

asio::awaitable<void> serveFiles(ClientStart& s, const BridgeEnv& env, const std::string& label) {
  if (!env.serveFiles) {
    sys::Log("files: {} no file service on this host", label);
    co_return;
  }
  const net::error_code ec = co_await replyLine(s.out(), kFilesOK);
  if (!ec) {
    sys::Log("files: channel open  {}", label);
    co_await env.serveFiles(s.in());
    sys::Log("files: channel close {}", label);
  }
}

asio::awaitable<void> serveForward(ClientStart& s, const std::string& label) {
  const P2PAttach& r = *s.record;
  if (!r.fwdDir.empty() && r.fwdDir != "remote") co_return co_await answer(s.out(), kBadDirection);
  if (!loopbackTarget(r.fwdTarget)) {
    sys::Log("forward: {} rejected non-loopback target {}", label, sys::GoQuote(r.fwdTarget));
    co_return co_await answer(s.out(), kNotAllowed);
  }
  auto target = co_await dialLoopback(r.fwdTarget, kForwardDial);
  if (!target) co_return co_await answer(s.out(), kDialFailed);
  auto ec = co_await replyLine(s.out(), kForwardOK);
  if (ec) {
    (*target)->Close();
    co_return;
  }
  sys::Log("forward: open  {} -> {}", label, r.fwdTarget);
  co_await runForward(s.in(), s.out(), **target);
  sys::Log("forward: close {} -> {}", label, r.fwdTarget);
  (*target)->Close();
}

asio::awaitable<void> serveAdbPairHost(ClientStart& s, const AdbEnv& adb, const std::string& label,
                                       const std::string& peer) {
  const P2PAttach& r = *s.record;
  if (peer.empty()) {
    sys::Log("adb-pair-host: {} has no P2P peer address (relay/legacy) — cannot pair", label);
    co_return co_await answer(s.out(), kNeedsDirect);
  }
  sys::Log("adb-pair-host: {} — activating host code prompt", label);
  if (!adb.setup || !adb.found || !adb.found()) {
    sys::Log("adb-pair-host: {}: adb not found on host, cannot pair", label);
    co_return co_await answer(s.out(), kNoAdb);
  }
  auto ec = co_await replyLine(s.out(), kPrompting);
  if (ec) co_return;
  std::optional<std::string> code;
  const std::string title(kPromptTitle), message(kPromptMessage);
  if (adb.prompt) code = co_await adb.prompt(title, message);
  if (!code || code->empty()) {
    sys::Log("adb-pair-host: {} — dev cancelled the code prompt", label);
    co_return co_await answer(s.out(), kCancelled);
  }
  sys::Log("adb-pair-host: {} — got code, pairing + connecting", label);
  const std::string result = co_await adb.setup(r.deviceId, peer, *code);
  co_await answer(s.out(), result);
}

// The answer to "adb" and "adb-status"; without the adb functions, a host without the program's.
asio::awaitable<std::string> adbLine(const AdbEnv& adb, const P2PAttach& r,
                                     const std::string& peer) {
  if (r.kind == "adb-status") {
    if (adb.status) co_return co_await adb.status(r.deviceId, peer);
    co_return std::string(kStatusNoAdb);
  }
  if (adb.setup) co_return co_await adb.setup(r.deviceId, peer, r.code);
  co_return std::string(peer.empty() ? kSetupNeedsDirect : kSetupNoAdb);
}

asio::awaitable<void> serveSession(ClientStart& s, const BridgeEnv& env, const std::string& label) {
  const P2PAttach& r = *s.record;
  const bool mirrored = co_await mirrorsConsole(env.session, r.shell, r.session);
  if (mirrored) {
    co_return co_await bridgeAttachWorkerIPC(env.attach, r.session, r.target, s.in(), s.out());
  }
  ipc::AttachRequest req{
      .id = r.session, .cols = clampInt(r.cols), .rows = clampInt(r.rows), .events = r.events};
  if (req.id.empty()) req.config = withClientDefaults(r.config, r.shell, r.proxy);

  using Status = ipc::Attached::Status;
  ipc::Attached a = co_await ipc::AttachOrRerun(env.session, std::move(req));
  switch (a.status) {
    case Status::unavailable:
      co_return co_await answer(s.out(), kUnavailable);
    case Status::writeFailed:
      co_return;
    case Status::refused:
      co_return co_await answer(s.out(), a.reply.gone ? kGone : kAttachFailed);
    case Status::attached:
      break;
  }
  const std::string& id = a.reply.id;
  if (a.rerunOf) sys::Log("session rerun    {} new={}", a.shell, id);
  const std::string info = sessionInfoMsg("session", id, a.reply.resumed);
  auto ec = co_await replyLine(s.out(), info);
  if (ec) co_return;
  if (a.reply.resumed) {
    sys::Log("session reattach {} id={}", label, id);
  } else {
    sys::Log("session start    {} id={}", label, id);
  }
  SessionDetachLog detach{label, id};
  // The side that ends first closes the other in its own way (a relay socket with its close
  // handshake behind the last bytes), which ends the other copy; no read is cancelled.
  auto toDaemon = [&]() -> asio::awaitable<void> {
    (void)co_await net::Copy(s.in(), *a.conn);
    a.conn->Close();
  };
  auto toClient = [&]() -> asio::awaitable<void> {
    (void)co_await net::Copy(*a.in, s.out());
    s.out().Close();
  };
  co_await (toDaemon() && toClient());
}

}  // namespace

asio::awaitable<ClientStart> startClientStream(net::ByteStream& stream,
                                               const e2e::E2EIdentity& identity, bool requireE2E,
                                               const std::string& label) {
  ClientStart s;
  s.raw = std::make_unique<net::BufferedStream>(stream);
  auto magic = co_await e2e::PeekMagic(*s.raw);
  if (!magic) co_return s;
  if (*magic) {
    if (!identity.ready) co_return s;
    char skip[e2e::kMagic.size()];
    auto ec = co_await s.raw->ReadExact(asio::buffer(skip));
    if (ec) co_return s;
    auto accepted = co_await e2e::ServerConn(*s.raw, identity.key, identity.hostID);
    if (!accepted) {
      sys::Log("e2e: {} handshake failed: {}", label, accepted.error().message);
      co_return s;
    }
    sys::Log("e2e: {} end-to-end encrypted", label);
    s.conn = std::move(accepted->conn);
    s.plain = std::make_unique<net::BufferedStream>(*s.conn);
  } else if (requireE2E) {
    sys::Log("{} rejected: require_e2e is on, client is plaintext", label);
    co_await answer(s.out(), kE2ERequired);
    co_return s;
  }
  auto line = co_await s.in().ReadLine(kMaxAttachLine);
  if (!line) {
    sys::Log("bridge: {} no attach record: {}", label, line.error().message());
    co_return s;
  }
  s.record = decodeP2PAttach(*line);
  if (!s.record) sys::Log("bridge: {} undecodable attach record", label);
  co_return s;
}

asio::awaitable<void> bridgeClientStream(net::ByteStream& stream, const BridgeEnv& env,
                                         std::string label, std::string peerAddr,
                                         std::function<void()> authorized) {
  CloseOnExit close{stream};
  const e2e::E2EIdentity identity = e2e::e2eIdentity();
  // Closing the stream ends whatever read of the start is waiting.
  // A completion already queued when the start ends finds `started` and leaves the stream alone.
  struct Watch {
    bool started = false, timedOut = false;
  };
  auto watch = std::make_shared<Watch>();
  asio::steady_timer deadline(stream.Executor(), env.attachDeadline);
  deadline.async_wait([&stream, watch](net::error_code ec) {
    if (ec || watch->started) return;
    watch->timedOut = true;
    stream.Close();
  });
  ClientStart s = co_await startClientStream(stream, identity, hostRequireE2E(), label);
  watch->started = true;
  deadline.cancel();
  if (watch->timedOut) {
    sys::Log("bridge: {} no attach record in time", label);
    co_return;
  }
  if (!s.record) co_return;
  const P2PAttach& r = *s.record;
  if (!ipc::TokenEqual(r.token, env.session.token)) {
    co_return co_await answer(s.out(), kUnauthorized);
  }
  if (authorized) authorized();
  if (!r.deviceId.empty() && !peerAddr.empty() && env.adb.registerPeer) {
    env.adb.registerPeer(r.deviceId, peerAddr);
  }
  if (hostBlockedByUpdate()) {
    sys::Log("{} rejected: host build below block_build — needs update", label);
    co_return co_await answer(s.out(), kHostTooLow);
  }

  if (r.kind == "files") co_return co_await serveFiles(s, env, label);
  if (r.kind == "forward") co_return co_await serveForward(s, label);
  if (r.kind == "adb" || r.kind == "adb-status") {
    const std::string line = co_await adbLine(env.adb, r, peerAddr);
    co_await answer(s.out(), line);
    co_return;
  }
  if (r.kind == "adb-pair-host") co_return co_await serveAdbPairHost(s, env.adb, label, peerAddr);
  co_await serveSession(s, env, label);
}

}  // namespace hv::hostd
