// The desktop client's remote sessions: the table of their link machines, under their session ids
// and, while connecting, under the caller's connection key, and the page's calls on them. One
// link machine per session id: opening an id that is still open closes the open one first.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "desktop/remote/link_machine.h"

namespace hv::desktop::remote {

class RemoteSessions {
 public:
  struct Env {
    boost::asio::any_io_executor ex;  // the network thread: link machines, links, timers
    Timings timings;
    DialFn dial;
    std::function<void(const std::string& name, std::string value)> emit;  // never waits
    std::chrono::milliseconds coalesce = kCoalesceDelay;
  };

  explicit RemoteSessions(Env env) : env_(std::move(env)) {}
  // Closes every session (their hosts keep them).
  ~RemoteSessions() { CloseAll(); }
  RemoteSessions(const RemoteSessions&) = delete;
  RemoteSessions& operator=(const RemoteSessions&) = delete;

  // Blocks until the first link is up (its session id) or the first fatal error.
  TextResult<std::string> Open(std::string key, SessionParams params);
  void UseRelayNow(const std::string& key);
  void TryUpgradeP2p(const std::string& sid);
  // These three only queue and never block.
  TextResult<void> SendInput(const std::string& sid, const std::string& base64);
  TextResult<void> Resize(const std::string& sid, std::int64_t cols, std::int64_t rows);
  void Close(const std::string& sid);
  bool IsDirect(const std::string& sid);
  bool IsE2E(const std::string& sid);
  // False when no remote session has that id.
  bool Ack(const std::string& sid, std::int64_t bytes);
  void CloseAll();

 private:
  std::shared_ptr<remoteSession> find(const std::string& key);
  void add(const std::string& sid, const std::shared_ptr<remoteSession>& s);
  void drop(const std::string& key, const std::shared_ptr<remoteSession>& s);
  SessionEnv sessionEnv();

  const Env env_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<remoteSession>> sessions_;
};

}  // namespace hv::desktop::remote
