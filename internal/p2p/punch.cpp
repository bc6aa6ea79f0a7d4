#include "internal/p2p/punch.h"

#include <array>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/co/coro.h"
#include "internal/net/udp.h"

namespace hv::p2p {

namespace {

using Clock = std::chrono::steady_clock;

struct PunchState {
  explicit PunchState(asio::any_io_executor ex)
      : wake(ex), readerEnded(ex, asio::steady_timer::time_point::max()) {}
  asio::steady_timer wake;             // the deciding task sleeps on it; a find cuts it short
  std::optional<udp::endpoint> found;  // capacity 1: later finds are dropped while one waits
  asio::steady_timer readerEnded;      // cancelled when the reader has stopped
  bool stop = false;
  bool ended = false;
};

// The only reader of the socket during a punch: answers probes, reports who answered.
asio::awaitable<void> readProbes(udp::socket& socket, std::shared_ptr<PunchState> st) {
  std::array<char, 64> buf;
  while (!st->stop) {
    udp::endpoint from;
    auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buf), from, co::kAwait);
    if (st->stop) break;
    if (ec == asio::error::bad_descriptor) break;
    if (ec) continue;
    std::string_view d(buf.data(), n);
    if (IsProbe(d)) {
      error_code ignored;
      socket.send_to(asio::buffer(kPunchAck), from, 0, ignored);
    } else if (!IsAck(d)) {
      continue;
    }
    if (!st->found) st->found = net::Unmap(from);
    st->wake.cancel();
  }
  st->ended = true;
  st->readerEnded.cancel();
}

void probeAll(udp::socket& socket, const std::vector<udp::endpoint>& candidates) {
  for (const auto& c : candidates) {
    error_code ignored;
    socket.send_to(asio::buffer(kPunchReq), net::ForSocket(socket, c), 0, ignored);
  }
}

}  // namespace

bool PunchLimiter::Admit(Clock::time_point now) {
  std::lock_guard lock(mu_);
  while (!admitted_.empty() && now - admitted_.front() >= std::chrono::seconds(1)) {
    admitted_.pop_front();
  }
  if (admitted_.size() >= perSecond_) return false;
  admitted_.push_back(now);
  return true;
}

PunchLimiter& PunchLimiter::Shared() {
  static PunchLimiter limiter(kPunchesPerSecond);
  return limiter;
}

asio::awaitable<std::vector<udp::endpoint>> ResolvePunchTargets(std::vector<std::string> c) {
  if (c.size() > kMaxPunchCandidates) c.resize(kMaxPunchCandidates);
  co_return co_await ResolveUDPAddrs(std::move(c));
}

bool IsProbe(std::string_view d) {
  return d.size() >= kPunchReq.size() && d.starts_with(kPunchReq);
}
bool IsAck(std::string_view d) {
  return d.size() >= kPunchAck.size() && d.starts_with(kPunchAck);
}

asio::awaitable<Result<udp::endpoint>> Punch(udp::socket& socket,
                                             std::vector<udp::endpoint> candidates,
                                             Duration timeout, PunchTimings t) {
  if (candidates.empty()) co_return make_error_code(Errc::no_candidates);
  if (!t.limiter->Admit(Clock::now())) co_return make_error_code(Errc::too_many_punches);
  if (candidates.size() > kMaxPunchCandidates) candidates.resize(kMaxPunchCandidates);
  auto ex = socket.get_executor();
  auto st = std::make_shared<PunchState>(ex);
  asio::co_spawn(ex, readProbes(socket, st), asio::detached);
  // Also when this coroutine is abandoned by a cancellation: the reader stops reading.
  struct StopReader {
    udp::socket& socket;
    PunchState& st;
    ~StopReader() {
      if (st.stop) return;
      st.stop = true;
      error_code ignored;
      socket.cancel(ignored);
    }
  } stopReader{socket, *st};

  probeAll(socket, candidates);
  const auto start = Clock::now();
  const auto deadline = start + timeout;
  auto nextBurst = start + t.burst;
  int burstsLeft = t.bursts;
  auto nextTick = start + t.tick;
  std::optional<udp::endpoint> held;
  std::optional<Clock::time_point> graceEnd;
  Result<udp::endpoint> result = make_error_code(Errc::punch_timed_out);
  for (;;) {
    if (auto peer = std::exchange(st->found, std::nullopt)) {
      if (t.preferred(*peer)) {
        result = *peer;
        break;
      }
      if (!held) {
        held = peer;
        graceEnd = Clock::now() + t.grace;
      }
    }
    const auto now = Clock::now();
    if (now >= deadline) break;
    if (graceEnd && now >= *graceEnd) {
      result = *held;
      break;
    }
    if (burstsLeft > 0 && now >= nextBurst) {
      probeAll(socket, candidates);
      --burstsLeft;
      nextBurst = now + t.burst;
    }
    if (now >= nextTick) {
      probeAll(socket, candidates);
      nextTick += t.tick;
    }
    auto wake = std::min(deadline, nextTick);
    if (burstsLeft > 0) wake = std::min(wake, nextBurst);
    if (graceEnd) wake = std::min(wake, *graceEnd);
    st->wake.expires_at(wake);
    co_await st->wake.async_wait(co::kAwait);
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) {
      co_return make_error_code(Errc::punch_timed_out);  // the reader is stopped on the way out
    }
  }
  st->stop = true;
  error_code ignored;
  socket.cancel(ignored);
  if (!st->ended) co_await st->readerEnded.async_wait(co::kAwait);
  co_return result;
}

asio::awaitable<bool> ProbePort(std::string address, Duration timeout, Duration attempt) {
  std::vector<std::string> one{std::move(address)};
  auto resolved = co_await ResolveUDPAddrs(std::move(one));
  if (resolved.empty()) co_return false;
  const auto target = resolved.front();
  auto socket = net::OpenUDP(co_await asio::this_coro::executor, 0);
  if (!socket) co_return false;
  const auto deadline = Clock::now() + timeout;
  std::array<char, 64> buf;
  while (Clock::now() < deadline) {
    auto [sec, sent] = co_await socket->async_send_to(asio::buffer(kPunchReq),
                                                      net::ForSocket(*socket, target), co::kAwait);
    if (sec) co_return false;
    udp::endpoint from;
    auto wait = std::min<Duration>(attempt, deadline - Clock::now());
    auto n = co_await net::ReceiveWithin(*socket, asio::buffer(buf), from, wait);
    if (!n) continue;
    if (from == target && IsAck(std::string_view(buf.data(), *n))) co_return true;
  }
  co_return false;
}

}  // namespace hv::p2p
