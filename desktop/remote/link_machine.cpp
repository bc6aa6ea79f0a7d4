#include "desktop/remote/link_machine.h"

#include <algorithm>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "desktop/page_errors.h"
#include "internal/co/coro.h"
#include "internal/sys/log.h"

namespace hv::desktop::remote {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using co::kAwait;

void Opener::offer(TextResult<std::string> result) {
  std::lock_guard lock(mu_);
  if (result_) return;
  result_ = std::move(result);
  cv_.notify_all();
}

std::optional<TextResult<std::string>> Opener::wait(Duration limit) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, limit, [&] { return result_.has_value(); });
  return result_;
}

std::shared_ptr<remoteSession> remoteSession::Make(SessionEnv env, SessionParams params) {
  auto s = std::shared_ptr<remoteSession>(new remoteSession(std::move(env), std::move(params)));
  s->input_ = InputQueue::Make(s->env_.ex, s->linkWriter());
  return s;
}

remoteSession::remoteSession(SessionEnv env, SessionParams p)
    : ctlBase(std::move(p.ctlBase)),
      accountToken(std::move(p.accountToken)),
      host(std::move(p.host)),
      shell(std::move(p.shell)),
      proxy(std::move(p.proxy)),
      config(std::move(p.config)),
      target(std::move(p.target)),
      e2ePub(p.e2ePub),
      upgradeNow(env.ex),
      relayNow(env.ex),
      env_(std::move(env)),
      sid_(std::move(p.sid)),
      cols_(p.cols),
      rows_(p.rows),
      credit_(OutputCredit::Make(env_.ex)),
      p2pBackoff_(env_.timings.p2pBackoff) {}

// Each item goes to the link current when its turn comes; with none it is dropped (the page was
// told "link not ready" when the session had none at its call).
InputQueue::Write remoteSession::linkWriter() {
  std::weak_ptr<remoteSession> self = weak_from_this();
  return [self](InputItem item) -> asio::awaitable<InputQueue::Written> {
    auto s = self.lock();
    auto link = s ? s->curLink() : nullptr;
    if (!link || item.kind == InputItem::Kind::end) co_return InputQueue::Written{};
    auto wrote = co_await co::WithTimeout(item.kind == InputItem::Kind::input
                                              ? link->write(std::move(item.bytes))
                                              : link->resize(item.cols, item.rows),
                                          s->env_.timings.write);
    if (!wrote || !*wrote) {
      sys::Log("smartlink: input not written ({}): closing the link",
               wrote ? wrote->error().text : "i/o timeout");
      link->close();
    }
    co_return InputQueue::Written{};
  };
}

TextResult<void> remoteSession::sendInput(std::string bytes) {
  if (!curLink()) return TextError{"link not ready"};
  return input_->input(std::move(bytes));
}

void remoteSession::resize(int cols, int rows) {
  setSize(cols, rows);
  if (curLink()) (void)input_->resize(cols, rows);
}

void remoteSession::acked(std::int64_t bytes) {
  credit_->acked(bytes);
}

void remoteSession::close() {
  setClosing();
  input_->close();
  credit_->close();
  if (auto link = curLink()) link->close();
}

void remoteSession::start(std::shared_ptr<Opener> opener) {
  asio::co_spawn(env_.ex, run(std::move(opener)), asio::detached);
}

bool remoteSession::isClosing() {
  std::lock_guard lock(mu_);
  return closing_;
}

void remoteSession::setClosing() {
  std::lock_guard lock(mu_);
  closing_ = true;
}

std::shared_ptr<rlink> remoteSession::curLink() {
  std::lock_guard lock(mu_);
  return link_;
}

void remoteSession::setLink(std::shared_ptr<rlink> link) {
  std::lock_guard lock(mu_);
  link_ = std::move(link);
}

std::pair<int, int> remoteSession::size() {
  std::lock_guard lock(mu_);
  return {cols_, rows_};
}

void remoteSession::setSize(int cols, int rows) {
  std::lock_guard lock(mu_);
  cols_ = cols;
  rows_ = rows;
}

std::string remoteSession::sid() {
  std::lock_guard lock(mu_);
  return sid_;
}

asio::awaitable<void> remoteSession::run(std::shared_ptr<Opener> opener) {
  auto self = shared_from_this();
  const Timings& t = env_.timings;
  Duration relayRetryDelay = t.relayRetry;
  bool first = true;
  auto opened = [&] {
    if (first) {
      env_.addRemote(sid(), self);
      opener->offer({boost::system::in_place_value, sid()});
    }
    first = false;
  };
  auto gone = [&] {
    if (first) {
      opener->offer(TextError{kSessionGone});
    } else {
      emitGone();
    }
  };

  while (!isClosing()) {
    if (!directBackingOff()) {
      DialOutcome round = co_await p2pRound();
      if (round.gone) co_return gone();
      if (round.link) {
        adopt(round.link);
        opened();
        p2pBackoff_ = t.p2pBackoff;
        co_await round.link->waitDone();
        if (round.link->kicked || round.link->exited) co_return finish(*round.link);
        emitReconnecting();
        relayRetryDelay = t.relayRetry;
        continue;
      }
      if (isClosing()) co_return;
      directFailed(true);
    }

    DialOutcome relay = co_await dial(DialKind::relay);
    if (relay.gone) co_return gone();
    if (!relay.link) {
      if (first) co_return opener->offer(TextError{relay.error});
      if (isClosing()) co_return;
      asio::steady_timer wait(env_.ex, relayRetryDelay);
      co_await wait.async_wait(kAwait);
      relayRetryDelay = std::min(2 * relayRetryDelay, t.relayRetryMax);
      continue;
    }
    adopt(relay.link);
    opened();
    std::shared_ptr<rlink> ended = co_await holdRelay(relay.link);
    if (ended->kicked || ended->exited) co_return finish(*ended);
    emitReconnecting();
    relayRetryDelay = t.relayRetry;
  }
}

asio::awaitable<DialOutcome> remoteSession::dial(DialKind kind) {
  const Duration budget =
      kind == DialKind::direct ? env_.timings.directBudget : env_.timings.relayBudget;
  DialOutcome r = co_await env_.dial(*this, kind, Clock::now() + budget);
  if (!r.link) co_return r;
  if (isClosing()) {
    // Too late: the opener gave up or the page closed the session.
    r.link->close();
    co_return DialOutcome{.error = "session closed"};
  }
  // A session that has an id keeps it, also when the host restarted it under another one.
  std::lock_guard lock(mu_);
  if (sid_.empty()) sid_ = r.id;
  co_return r;
}

asio::awaitable<DialOutcome> remoteSession::p2pRound() {
  const Timings& t = env_.timings;
  auto bail = [](int attempts) {
    sys::Log("smartlink: user bailed to relay after {} direct attempt(s)", attempts);
    return DialOutcome{};
  };
  for (int i = 0; i < t.roundAttempts && !isClosing(); ++i) {
    if (i > 0) {
      asio::steady_timer gap(env_.ex, t.roundGap);
      auto woke = co_await (gap.async_wait(kAwait) || relayNow.take());
      if (woke.index() == 1) co_return bail(i);
      if (isClosing()) break;
    }
    if (relayNow.tryTake()) co_return bail(i);
    DialOutcome r = co_await dial(DialKind::direct);
    if (r.link || r.gone) co_return r;
    sys::Log("smartlink: P2P attempt {}/{} failed: {}", i + 1, t.roundAttempts, r.error);
  }
  co_return DialOutcome{};
}

asio::awaitable<std::shared_ptr<rlink>> remoteSession::holdRelay(std::shared_ptr<rlink> relay) {
  const Timings& t = env_.timings;
  asio::steady_timer ticker(env_.ex);
  asio::steady_timer schedule(env_.ex);
  Clock::time_point nextTick = Clock::now() + t.upgradeTicker;
  std::size_t next = 0;  // the schedule entry the timer waits for
  std::optional<Clock::time_point> scheduled;
  if (!t.upgradeSchedule.empty()) scheduled = Clock::now() + t.upgradeSchedule[0];

  for (;;) {
    ticker.expires_at(nextTick);
    schedule.expires_at(scheduled.value_or(Clock::time_point::max()));
    auto woke = co_await (relay->waitDone() || ticker.async_wait(kAwait) ||
                          schedule.async_wait(kAwait) || upgradeNow.take());
    if (woke.index() == 0) co_return relay;
    if (isClosing()) co_return relay;
    std::shared_ptr<rlink> direct;
    switch (woke.index()) {
      case 1:  // the ticker: ticks missed meanwhile are dropped
        while (nextTick <= Clock::now()) nextTick += t.upgradeTicker;
        direct = co_await upgrade(relay, false, true);
        break;
      case 2:
        scheduled.reset();
        direct = co_await upgrade(relay, true, false);
        if (!direct && ++next < t.upgradeSchedule.size()) {
          scheduled = Clock::now() + t.upgradeSchedule[next];
        }
        break;
      default:
        direct = co_await upgrade(relay, true, false);
        break;
    }
    if (direct) {
      co_await direct->waitDone();
      co_return direct;
    }
  }
}

asio::awaitable<std::shared_ptr<rlink>> remoteSession::upgrade(const std::shared_ptr<rlink>& relay,
                                                               bool forced, bool doubling) {
  if (!forced && directBackingOff()) co_return nullptr;
  DialOutcome r = co_await dial(DialKind::direct);
  if (!r.link) {
    sys::Log("smartlink: upgrade to P2P failed: {}", r.gone ? kSessionGone : r.error);
    directFailed(doubling);
    co_return nullptr;
  }
  adopt(r.link);
  relay->close();
  p2pBackoff_ = env_.timings.p2pBackoff;
  co_return r.link;
}

bool remoteSession::directBackingOff() const {
  return lastDirectFailure_ && Clock::now() - *lastDirectFailure_ <= p2pBackoff_;
}

void remoteSession::directFailed(bool doubling) {
  lastDirectFailure_ = Clock::now();
  if (doubling) p2pBackoff_ = std::min(2 * p2pBackoff_, env_.timings.p2pBackoffMax);
}

void remoteSession::adopt(const std::shared_ptr<rlink>& link) {
  setLink(link);
  emitLink();
  std::weak_ptr<remoteSession> self = weak_from_this();
  // The link's first frame ends its replay: the replay itself when it is output, else none.
  auto replaying = std::make_shared<bool>(true);
  auto replayed = [replaying](remoteSession& s) {
    if (std::exchange(*replaying, false)) s.emitLive();
  };
  link->start({.onData =
                   [self, replayed](std::string_view bytes) {
                     if (auto s = self.lock()) {
                       s->onData(bytes);
                       replayed(*s);
                     }
                   },
               .onEvent =
                   [self, replayed](std::string json) {
                     if (auto s = self.lock()) {
                       replayed(*s);
                       s->flushOutput();
                       s->emit("term:event:" + s->sid(), std::move(json));
                     }
                   },
               .credit = [credit = credit_] { return credit->wait(); }});
}

void remoteSession::emit(const std::string& name, std::string value) {
  if (!isClosing()) env_.emit(name, std::move(value));
}

void remoteSession::onData(std::string_view bytes) {
  credit_->sent(bytes.size());
  if (!out_) {
    auto ex = env_.ex;
    std::weak_ptr<remoteSession> self = weak_from_this();
    out_ = outCoalescer::Make(
        sid(),
        [self](const std::string& name, std::string b64) {
          if (auto s = self.lock()) s->emit(name, std::move(b64));
        },
        [ex](std::chrono::milliseconds delay, std::function<void()> fire) {
          auto timer = std::make_shared<asio::steady_timer>(ex, delay);
          timer->async_wait([timer, fire = std::move(fire)](boost::system::error_code ec) {
            if (!ec) fire();
          });
        },
        env_.coalesce);
  }
  out_->push(bytes);
}

void remoteSession::flushOutput() {
  if (out_) out_->flush();
}

// The output of the link before goes first: the page draws the new link's replay afresh.
void remoteSession::emitLink() {
  flushOutput();
  auto link = curLink();
  const std::string id = sid();
  emit("term:link:" + id, link->direct ? "direct" : "relay");
  emit("term:e2e:" + id, link->e2e ? "1" : "0");
}

void remoteSession::emitLive() {
  flushOutput();
  emit("term:live:" + sid(), "");
}

void remoteSession::emitReconnecting() {
  flushOutput();
  emit("term:reconn:" + sid(), "");
}

void remoteSession::emitGone() {
  end("term:gone:");
}

void remoteSession::finish(const rlink& link) {
  end(link.kicked ? "term:kicked:" : "term:exit:");
}

// The session leaves the App's table before the page hears that it ended, so the page's next call
// on it gets "no such session".
void remoteSession::end(std::string event) {
  flushOutput();
  const auto self = shared_from_this();  // the table may hold the last other reference
  env_.dropRemote(sid(), self);
  input_->close();
  credit_->close();
  emit(event + sid(), "");
}

}  // namespace hv::desktop::remote
