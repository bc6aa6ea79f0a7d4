#include "hostd/signaling/signal_state.h"

#include "internal/sys/log.h"

namespace hv::hostd {

void SignalState::set(std::shared_ptr<net::WsConn> conn) {
  std::lock_guard lock(mu_);
  conn_ = std::move(conn);
  since_ = now_();
}

void SignalState::clear(const net::WsConn* conn) {
  std::lock_guard lock(mu_);
  if (conn_.get() == conn) conn_.reset();
}

void SignalState::reconcile(bool serviceSeesIt, Clock::duration zombieAfter) {
  if (serviceSeesIt) return;
  std::shared_ptr<net::WsConn> conn;
  {
    std::lock_guard lock(mu_);
    if (!conn_ || now_() - since_ <= zombieAfter) return;
    conn = conn_;
  }
  sys::Log(
      "signaling: controld reports no signaling connection but ours looks up \u2014 forcing "
      "reconnect (zombie)");
  conn->CloseNow();
}

}  // namespace hv::hostd
