// The App's remote-session methods: the table of remote sessions and the calls of the page. The
// calls run on call threads; link machines and links live on the network thread.
#include <fmt/format.h>

#include "desktop/app.h"
#include "desktop/remote/direct_dial.h"
#include "internal/co/coro.h"
#include "internal/p2p/punch.h"
#include "internal/sys/base64.h"
#include "internal/sys/log.h"

namespace hv::desktop {

namespace json = boost::json;

namespace {

std::string text(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

int clampInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, 0, 65535));
}

}  // namespace

remote::SessionEnv App::remoteEnv() {
  return {
      .ex = io_.get_executor(),
      .timings = settings_.remoteTimings,
      .dial = dial_,
      .emit = [this](const std::string& name,
                     std::string value) { emit(name, json::value(std::move(value))); },
      .dropRemote = [this](const std::string& sid,
                           const std::shared_ptr<remote::remoteSession>& s) { dropRemote(sid, s); },
      .coalesce = settings_.timings.coalesce};
}

std::shared_ptr<remote::remoteSession> App::remote(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = remotes_.find(key);
  return it == remotes_.end() ? nullptr : it->second;
}

void App::dropRemote(const std::string& key, const std::shared_ptr<remote::remoteSession>& s) {
  std::lock_guard lock(mu_);
  // The key may name another session by now (a key equal to a live id, a newer open).
  if (auto it = remotes_.find(key); it != remotes_.end() && it->second == s) remotes_.erase(it);
}

TextResult<std::string> App::OpenRemoteSession(std::string key, std::string ctlBase,
                                               std::string accountToken, json::object host,
                                               std::string shell, std::int64_t cols,
                                               std::int64_t rows, std::string proxy,
                                               std::string sid, std::string config,
                                               std::string target) {
  remote::HostInfo info{text(host, "hostId"), text(host, "token"), text(host, "pubKey")};
  auto key32 = pins_.resolveHostKey(info.hostId, info.pubKey);
  if (!key32) {
    sys::Log("OpenRemoteSession host={:?}: {}", info.hostId, key32.error().text);
    return key32.error();
  }
  auto s = remote::remoteSession::Make(remoteEnv(), {.ctlBase = std::move(ctlBase),
                                                     .accountToken = std::move(accountToken),
                                                     .host = std::move(info),
                                                     .shell = std::move(shell),
                                                     .proxy = std::move(proxy),
                                                     .config = std::move(config),
                                                     .target = std::move(target),
                                                     .sid = std::move(sid),
                                                     .cols = clampInt(cols),
                                                     .rows = clampInt(rows),
                                                     .e2ePub = *key32});
  if (!key.empty()) {
    // A key that names another session already (it must not be a session id) leaves it alone.
    std::lock_guard lock(mu_);
    remotes_.try_emplace(key, s);
  }
  auto opener = std::make_shared<remote::Opener>();
  s->start(opener);
  auto result = opener->wait(settings_.remoteTimings.openerWait);
  if (result && *result) {
    std::lock_guard lock(mu_);
    remotes_[**result] = s;
  }
  if (!key.empty() && !(result && *result && **result == key)) dropRemote(key, s);
  if (!result) {
    s->setClosing();
    if (auto link = s->curLink()) link->close();
    return TextError{"connect timed out"};
  }
  return *result;
}

void App::UseRelayNow(std::string key) {
  if (auto s = remote(key)) s->relayNow.put();
}

void App::TryUpgradeP2p(std::string sid) {
  if (auto s = remote(sid)) s->upgradeNow.put();
}

TextResult<void> App::SendRemoteInput(std::string sid, std::string base64) {
  auto s = remote(sid);
  if (!s) return TextError{"no such session"};
  auto bytes = sys::DecodeBase64(base64);
  if (!bytes) return bytes.error();
  auto link = s->curLink();
  if (!link) return TextError{"link not ready"};
  return co::BlockOn(link->executor(), link->write(std::move(*bytes)));
}

TextResult<void> App::ResizeRemoteSession(std::string sid, std::int64_t cols, std::int64_t rows) {
  auto s = remote(sid);
  if (!s) return TextError{"no such session"};
  s->setSize(clampInt(cols), clampInt(rows));
  auto link = s->curLink();
  if (!link) return {};
  return co::BlockOn(link->executor(), link->resize(clampInt(cols), clampInt(rows)));
}

void App::CloseRemoteSession(std::string sid) {
  auto s = remote(sid);
  if (!s) return;
  s->setClosing();
  if (auto link = s->curLink()) link->close();
  dropRemote(sid, s);
}

bool App::RemoteIsDirect(std::string sid) {
  auto s = remote(sid);
  auto link = s ? s->curLink() : nullptr;
  return link && link->direct;
}

bool App::RemoteIsE2E(std::string sid) {
  auto s = remote(sid);
  auto link = s ? s->curLink() : nullptr;
  return link && link->e2e;
}

bool App::ProbeDirectPort(std::string ip, std::int64_t port) {
  auto address = remote::directPortAddress(ip, port);
  if (!address) return false;
  return co::BlockOn(io_.get_executor(), p2p::ProbePort(*address, settings_.remoteTimings.probe));
}

void App::closeRemotes() {
  std::map<std::string, std::shared_ptr<remote::remoteSession>> all;
  {
    std::lock_guard lock(mu_);
    all.swap(remotes_);
  }
  for (auto& [key, s] : all) {
    s->setClosing();
    if (auto link = s->curLink()) link->close();
  }
}

}  // namespace hv::desktop
