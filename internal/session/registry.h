// Every live session of the daemon, and the observers of agent events.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "internal/co/sync.h"
#include "internal/session/session.h"

namespace hv::session {

inline constexpr std::size_t kObserverQueue = 32;

// A "watch-agent" client's queue of encoded agent events.
class AgentObserver {
 public:
  explicit AgentObserver(asio::any_io_executor ex) : wake_(std::move(ex)) {}
  // False when the queue is full and the event was dropped.
  bool Push(std::string payload);
  std::deque<std::string> TakeAll() { return std::exchange(queue_, {}); }
  asio::awaitable<bool> Wait() { return wake_.Wait(); }
  void Wake() { wake_.Wake(); }

 private:
  co::Waker wake_;
  std::deque<std::string> queue_;
};

struct RegistryOptions {
  std::string notifyAddr;  // the daemon's listen address, given to every shell
  std::string notifyExe;   // the daemon's own executable, given to every shell
  PtyFactory ptyFactory;
  ForegroundDetector* detector = nullptr;  // null: no detection of its own
  Timings timings;
};

class Registry {
 public:
  Registry(asio::any_io_executor ex, RegistryOptions options);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  asio::any_io_executor Executor() const { return ex_; }
  Result<std::shared_ptr<Session>> Create(std::string shell, int cols, int rows, Launch launch);
  std::shared_ptr<Session> Get(const std::string& id) const;
  std::vector<ipc::SessionInfo> List() const;
  bool Kill(const std::string& id);
  void AddAgentObserver(std::shared_ptr<AgentObserver> obs);
  void RemoveAgentObserver(const std::shared_ptr<AgentObserver>& obs);

 private:
  friend class Session;
  void remove(const std::string& id);
  void notifyAgentObservers(const std::string& payload);
  // Soon gives the memory of ended sessions back to the system.
  void scheduleTrim();

  asio::any_io_executor ex_;
  RegistryOptions opts_;
  asio::steady_timer trimTimer_;
  bool trimPending_ = false;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  std::set<std::shared_ptr<AgentObserver>> observers_;
};

// The environment of a new shell: the client's list, the four session variables, then TERM and
// COLORTERM when the list has none.
std::vector<std::string> SessionEnv(std::vector<std::string> env, const std::string& id,
                                    const std::string& notifyAddr, const std::string& notifyToken,
                                    const std::string& notifyExe);

}  // namespace hv::session
