// Which signaling connection is current (sigState), so that the heartbeat can close one that the
// control service no longer sees although it looks up here (a zombie).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "internal/net/ws_conn.h"

namespace hv::hostd {

class SignalState {
 public:
  using Clock = std::chrono::steady_clock;
  explicit SignalState(std::function<Clock::time_point()> now = Clock::now)
      : now_(std::move(now)) {}

  void set(std::shared_ptr<net::WsConn> conn);
  // Forgets `conn` when it is the current one; a newer connection is never cleared by an older.
  void clear(const net::WsConn* conn);
  // The control service's view after a heartbeat: when it sees no connection while ours was set
  // more than `zombieAfter` ago, ours is closed at once (its reader then fails and the loop
  // reconnects). Called on the connection's executor.
  void reconcile(bool serviceSeesIt, Clock::duration zombieAfter);

 private:
  const std::function<Clock::time_point()> now_;
  std::mutex mu_;
  std::shared_ptr<net::WsConn> conn_;
  Clock::time_point since_{};
};

}  // namespace hv::hostd
