#include "desktop/remote/remote_sessions.h"

#include <algorithm>

#include "internal/sys/base64.h"

namespace hv::desktop::remote {

namespace {

int clampInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, 0, 65535));
}

}  // namespace

SessionEnv RemoteSessions::sessionEnv() {
  return {.ex = env_.ex,
          .timings = env_.timings,
          .dial = env_.dial,
          .emit = env_.emit,
          .dropRemote = [this](const std::string& sid,
                               const std::shared_ptr<remoteSession>& s) { drop(sid, s); },
          .addRemote = [this](const std::string& sid,
                              const std::shared_ptr<remoteSession>& s) { add(sid, s); },
          .coalesce = env_.coalesce};
}

std::shared_ptr<remoteSession> RemoteSessions::find(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(key);
  return it == sessions_.end() ? nullptr : it->second;
}

void RemoteSessions::add(const std::string& sid, const std::shared_ptr<remoteSession>& s) {
  std::shared_ptr<remoteSession> old;
  {
    std::lock_guard lock(mu_);
    auto& slot = sessions_[sid];
    if (slot != s) old = std::exchange(slot, s);
  }
  if (old) old->close();
}

void RemoteSessions::drop(const std::string& key, const std::shared_ptr<remoteSession>& s) {
  std::lock_guard lock(mu_);
  // The key may name another session by now (a key equal to a live id, a newer open).
  if (auto it = sessions_.find(key); it != sessions_.end() && it->second == s) sessions_.erase(it);
}

TextResult<std::string> RemoteSessions::Open(std::string key, SessionParams params) {
  // A session already open under this id goes first: it would otherwise take the host's session
  // back from the new one when it reconnects.
  if (!params.sid.empty()) Close(params.sid);
  auto s = remoteSession::Make(sessionEnv(), std::move(params));
  if (!key.empty()) {
    // A key that names another session already (it must not be a session id) leaves it alone.
    std::lock_guard lock(mu_);
    sessions_.try_emplace(key, s);
  }
  auto opener = std::make_shared<Opener>();
  s->start(opener);
  auto result = opener->wait(env_.timings.openerWait);
  if (!key.empty() && !(result && *result && **result == key)) drop(key, s);
  if (!result) {
    s->close();
    return TextError{"connect timed out"};
  }
  return *result;
}

void RemoteSessions::UseRelayNow(const std::string& key) {
  if (auto s = find(key)) s->relayNow.put();
}

void RemoteSessions::TryUpgradeP2p(const std::string& sid) {
  if (auto s = find(sid)) s->upgradeNow.put();
}

TextResult<void> RemoteSessions::SendInput(const std::string& sid, const std::string& base64) {
  auto s = find(sid);
  if (!s) return TextError{"no such session"};
  auto bytes = sys::DecodeBase64(base64);
  if (!bytes) return bytes.error();
  return s->sendInput(std::move(*bytes));
}

TextResult<void> RemoteSessions::Resize(const std::string& sid, std::int64_t cols,
                                        std::int64_t rows) {
  auto s = find(sid);
  if (!s) return TextError{"no such session"};
  s->resize(clampInt(cols), clampInt(rows));
  return {};
}

void RemoteSessions::Close(const std::string& sid) {
  auto s = find(sid);
  if (!s) return;
  s->close();
  drop(sid, s);
}

bool RemoteSessions::IsDirect(const std::string& sid) {
  auto s = find(sid);
  auto link = s ? s->curLink() : nullptr;
  return link && link->direct;
}

bool RemoteSessions::IsE2E(const std::string& sid) {
  auto s = find(sid);
  auto link = s ? s->curLink() : nullptr;
  return link && link->e2e;
}

bool RemoteSessions::Ack(const std::string& sid, std::int64_t bytes) {
  auto s = find(sid);
  if (!s) return false;
  s->acked(bytes);
  return true;
}

void RemoteSessions::CloseAll() {
  std::map<std::string, std::shared_ptr<remoteSession>> all;
  {
    std::lock_guard lock(mu_);
    all.swap(sessions_);
  }
  for (auto& [key, s] : all) s->close();
}

}  // namespace hv::desktop::remote
