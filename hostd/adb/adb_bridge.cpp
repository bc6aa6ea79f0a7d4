#include "hostd/adb/adb_bridge.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/co/coro.h"
#include "internal/jsonw/jsonw.h"
#include "internal/sys/file.h"
#include "internal/sys/gotext.h"
#include "internal/sys/log.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
using co::kAwait;

constexpr std::string_view kNeedsDirect = "adb needs a direct (P2P) connection";
constexpr std::string_view kNoAdb =
    "adb not found on the host. Install Android platform-tools and make sure adb is on PATH.";

std::string answer(std::string_view state, std::string_view msg) {
  std::string out;
  jsonw::Writer(out).BeginObject().Field("msg", msg).Field("state", state).EndObject();
  return out;
}

std::string stateOnly(std::string_view state) {
  std::string out;
  jsonw::Writer(out).BeginObject().Field("state", state).EndObject();
  return out;
}

}  // namespace

std::string adbDeviceKey(const std::string& deviceId, const std::string& peer) {
  return deviceId.empty() ? "addr:" + peer : deviceId;
}

struct AdbBridge::Turn {
  AdbBridge& bridge;
  const std::string key;
  ~Turn() {
    bridge.settingUp_.erase(key);
    bridge.setUpDone_.Wake();
  }
};

AdbBridge::AdbBridge(asio::any_io_executor ex, std::shared_ptr<PeerRegistry> peers,
                     std::shared_ptr<ReverseForwards> forwards, AdbProgram adb, AdbTimings timings)
    : ex_(ex),
      peers_(std::move(peers)),
      forwards_(std::move(forwards)),
      adb_(adb),
      timings_(timings),
      setUpDone_(ex) {}

asio::awaitable<bool> AdbBridge::takeTurn(const std::string& key) {
  while (settingUp_.contains(key)) {
    const bool woken = co_await setUpDone_.Wait();
    if (!woken) co_return false;
  }
  settingUp_.insert(key);
  co_return true;
}

asio::awaitable<std::string> AdbBridge::serveADBSetup(std::string deviceId, std::string peer,
                                                      std::string code) {
  auto self = shared_from_this();
  if (peer.empty()) co_return answer("error", kNeedsDirect);
  if (!adb_.found()) co_return answer("no-adb", kNoAdb);
  const std::string key = adbDeviceKey(deviceId, peer);
  // Two set-ups of one device would each bind a forward, and one would be left behind.
  const bool ourTurn = co_await takeTurn(key);
  if (!ourTurn) co_return answer("error", "cancelled");
  Turn turn{*this, key};
  co_return co_await setUp(key, peer, code);
}

asio::awaitable<std::string> AdbBridge::setUp(const std::string& key, const std::string& peer,
                                              const std::string& code) {
  if (!code.empty()) {
    auto pairing = forwards_->StartReverseForward(peer, "127.0.0.1:0", "adb-pair");
    if (!pairing) co_return answer("error", "pair forward: " + pairing.error().text);
    const std::string out = co_await adb_.run(timings_.pair, "pair", *pairing, code);
    forwards_->StopReverseForward(*pairing);
    if (sys::LowerASCII(out).find("successfully paired") == std::string::npos) {
      co_return answer("pair-failed", out);
    }
    sys::Log("adb: paired device {} (peer {})", key, peer);
  }

  if (auto bound = adbForwardFor(key)) {
    const std::string state = co_await adb_.run(timings_.state, "-s", bound->listen, "get-state");
    if (state == "device") co_return answer("connected", bound->listen);
    co_await adb_.run(timings_.state, "disconnect", bound->listen);
    forwards_->StopReverseForward(bound->listen);
    clearAdbForward(key);
  }

  auto listen = forwards_->StartReverseForward(peer, "127.0.0.1:0", "adb");
  if (!listen) co_return answer("error", "adb forward: " + listen.error().text);
  // No suspension since the forward found the peer connected, so a teardown of the peer comes
  // after the binding and removes it.
  setAdbForward(key, *listen, peer);
  const std::string connected = co_await adb_.run(timings_.connect, "connect", *listen);
  sys::Log("adb: connect device {} -> {}: {}", key, *listen, connected);

  // The peer may leave while adb works: its teardown takes the binding, and the answer is the
  // failure a forward to a peer that is gone gives, never "connected".
  auto stillBound = [&] {
    auto b = adbForwardFor(key);
    return b && b->listen == *listen;
  };
  const std::string peerGone = "adb forward: peer " + peer + " not connected";
  std::string state;
  asio::steady_timer gap(ex_);
  for (int i = 0; i < timings_.checks; ++i) {
    if (!stillBound()) co_return answer("error", peerGone);
    state = co_await adb_.run(timings_.state, "-s", *listen, "get-state");
    if (!stillBound()) co_return answer("error", peerGone);
    if (state == "device") {
      sys::Log("adb: connected device {} at {}", key, *listen);
      co_return answer("connected", *listen);
    }
    gap.expires_after(timings_.checkGap);
    co_await gap.async_wait(kAwait);
  }
  sys::Log("adb: device {} stuck at state {}, reporting unpaired", key, sys::GoQuote(state));
  co_await adb_.run(timings_.state, "disconnect", *listen);
  clearAdbForward(key);
  forwards_->StopReverseForward(*listen);
  co_return answer("unpaired", state);
}

asio::awaitable<std::string> AdbBridge::adbStatusLine(std::string deviceId, std::string peer) {
  auto self = shared_from_this();
  if (!adb_.found()) co_return stateOnly("not-connected");
  if (auto bound = adbForwardFor(adbDeviceKey(deviceId, peer))) {
    const std::string state = co_await adb_.run(timings_.status, "-s", bound->listen, "get-state");
    if (state == "device") co_return stateOnly("connected");
  }
  co_return stateOnly("not-connected");
}

void AdbBridge::teardownADB(const std::string& peer) {
  std::vector<AdbBinding> gone;
  {
    std::lock_guard lock(mu_);
    std::erase_if(adbForwards_, [&](const auto& entry) {
      if (entry.second.peerAddr != peer) return false;
      gone.push_back(entry.second);
      return true;
    });
  }
  if (gone.empty()) return;
  asio::co_spawn(ex_, tearDown(peer, std::move(gone)), asio::detached);
}

asio::awaitable<void> AdbBridge::tearDown(std::string peer, std::vector<AdbBinding> bindings) {
  auto self = shared_from_this();
  for (const auto& b : bindings) {
    co_await adb_.run(timings_.state, "disconnect", b.listen);
    forwards_->StopReverseForward(b.listen);
    sys::Log("adb: torn down peer {} ({})", peer, b.listen);
  }
}

std::optional<AdbBinding> AdbBridge::adbForwardFor(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = adbForwards_.find(key);
  if (it == adbForwards_.end()) return std::nullopt;
  return it->second;
}

void AdbBridge::setAdbForward(const std::string& key, const std::string& listen,
                              const std::string& peer) {
  std::lock_guard lock(mu_);
  adbForwards_[key] = AdbBinding{listen, peer};
}

void AdbBridge::clearAdbForward(const std::string& key) {
  std::lock_guard lock(mu_);
  adbForwards_.erase(key);
}

AdbEnv AdbBridge::env(std::function<asio::awaitable<std::optional<std::string>>(
                          std::string title, std::string message)>
                          prompt) {
  auto self = shared_from_this();
  AdbEnv e;
  e.registerPeer = [peers = peers_](const std::string& deviceId, const std::string& peer) {
    peers->registerADBPeer(deviceId, peer);
  };
  e.setup = [self](std::string deviceId, std::string peer, std::string code) {
    return self->serveADBSetup(std::move(deviceId), std::move(peer), std::move(code));
  };
  e.status = [self](std::string deviceId, std::string peer) {
    return self->adbStatusLine(std::move(deviceId), std::move(peer));
  };
  e.found = [] { return AdbProgram::found(); };
  e.prompt = std::move(prompt);
  return e;
}

}  // namespace hv::hostd
