#include "internal/session/session.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "internal/co/coro.h"
#include "internal/ipc/ipc.h"
#include "internal/session/registry.h"
#include "internal/sys/log.h"

namespace hv::session {

namespace {
using Clock = std::chrono::steady_clock;
// Reads taken in one go before other work runs again.
constexpr std::size_t kReadsPerWake = 16;
}  // namespace

std::string ForegroundEvent(const std::string& app) {
  return ipc::Encode(ipc::SessionEvent{.type = "foreground", .app = app});
}

Session::Session(Registry& reg, std::string id, std::string notifyToken, std::string shell,
                 std::unique_ptr<Pty> pty)
    : reg_(reg),
      id_(std::move(id)),
      notifyToken_(std::move(notifyToken)),
      shell_(std::move(shell)),
      pty_(std::move(pty)),
      createdAt_(Clock::now()),
      lastActivity_(createdAt_),
      fgTimer_(reg.Executor()) {}

Session::~Session() {
  closePTY();
}

void Session::start() {
  asio::co_spawn(reg_.Executor(), runPTYLoop(), asio::detached);
  if (reg_.opts_.detector) asio::co_spawn(reg_.Executor(), foregroundWatcher(), asio::detached);
}

Session::Attached Session::Attach(int cols, int rows, bool wantEvents) {
  for (auto& a : atts_) a->CloseQueue(true);
  atts_.clear();
  Attached out{ring_.Contents(),
               std::make_shared<Attachment>(reg_.Executor(), cols, rows, wantEvents)};
  atts_.push_back(out.att);
  applyMinSizeLocked();
  if (wantEvents) {
    out.att->PushEvent(ForegroundEvent(fgApp_));
    if (lastAgentEvent_) {
      auto replayed = *lastAgentEvent_;
      replayed.replay = true;
      out.att->PushEvent(ipc::Encode(replayed));
    }
  }
  return out;
}

void Session::Detach(const std::shared_ptr<Attachment>& att) {
  auto it = std::find(atts_.begin(), atts_.end(), att);
  if (it == atts_.end()) return;
  atts_.erase(it);
  att->CloseQueue(false);
  if (!atts_.empty()) applyMinSizeLocked();
}

void Session::ResizeAttachment(const std::shared_ptr<Attachment>& att, int cols, int rows) {
  if (std::find(atts_.begin(), atts_.end(), att) == atts_.end()) return;
  att->SetSize(cols, rows);
  applyMinSizeLocked();
}

void Session::applyMinSizeLocked() {
  int cols = 0, rows = 0;
  for (const auto& a : atts_) {
    if (a->Cols() > 0 && (cols == 0 || a->Cols() < cols)) cols = a->Cols();
    if (a->Rows() > 0 && (rows == 0 || a->Rows() < rows)) rows = a->Rows();
  }
  if (cols > 0 && rows > 0) pty_->Resize(cols, rows);
}

void Session::SetForeground(std::string app) {
  fgOwned_ = true;
  if (app == fgApp_) return;
  fgApp_ = std::move(app);
  broadcastEvent(ForegroundEvent(fgApp_));
}

void Session::EmitAgentEvent(std::string agent, std::string event, std::string text) {
  ipc::SessionEvent ev{.type = "agent",
                       .agent = agent.empty() ? fgApp_ : std::move(agent),
                       .event = std::move(event),
                       .text = std::move(text),
                       .session = id_};
  lastAgentEvent_ = ev;
  broadcastEvent(ipc::Encode(ev));
  ev.attached = hasEventClient();
  reg_.notifyAgentObservers(ipc::Encode(ev));
}

void Session::broadcastEvent(const std::string& payload) {
  for (auto& a : atts_) {
    if (a->WantEvents()) a->PushEvent(payload);
  }
}

bool Session::hasEventClient() const {
  return std::any_of(atts_.begin(), atts_.end(), [](const auto& a) { return a->WantEvents(); });
}

asio::awaitable<void> Session::Write(std::string_view data) {
  auto self = shared_from_this();
  touch();
  co_await pty_->Write(data);
  wakeWatcher();
}

ipc::SessionInfo Session::info(Clock::time_point now) const {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  return {
      .id = id_,
      .shell = shell_,
      .attached = !atts_.empty(),
      .ageSecs = duration_cast<seconds>(now - createdAt_).count(),
      .idleSecs = std::max<std::int64_t>(0, duration_cast<seconds>(now - lastActivity_).count()),
      .foregroundApp = fgApp_,
      .fgPid = pty_->Pid()};
}

void Session::touch() {
  lastActivity_ = Clock::now();
}

void Session::deliver(std::string_view chunk) {
  ring_.Append(chunk);
  for (auto& a : atts_) a->PushOutput(chunk);
}

void Session::closePTY() {
  if (closed_) return;
  closed_ = true;
  pty_->Close();
  for (auto& a : atts_) a->WakeProducer();  // the read loop may be waiting for room
}

bool Session::anyFull() const {
  return std::any_of(atts_.begin(), atts_.end(), [](const auto& a) { return a->Full(); });
}

// While an attachment's queue is full the shell's output stays in the pty (the shell then blocks
// in its writes, as with any terminal whose reader is slower). An attachment whose pump completes
// no write for the stall limit is given up, so no client freezes a session for long.
asio::awaitable<void> Session::waitForRoom() {
  const auto start = Clock::now();
  const auto limit = reg_.opts_.timings.outputStall;
  while (!closed_) {
    auto it = std::find_if(atts_.begin(), atts_.end(), [](const auto& a) { return a->Full(); });
    if (it == atts_.end()) co_return;
    const auto att = *it;
    const auto deadline = std::max(start, att->LastProgress()) + limit;
    const auto now = Clock::now();
    if (now >= deadline) {
      sys::Log("output stalled  id={}: attachment closed", id_);
      atts_.erase(it);
      att->Abort();
      if (!atts_.empty()) applyMinSizeLocked();
      continue;
    }
    co_await co::WithTimeout(att->WaitRoom(), deadline - now);
  }
}

asio::awaitable<void> Session::runPTYLoop() {
  auto self = shared_from_this();
  std::unique_ptr<char[]> buf(new char[ipc::kMaxOutputChunk]);
  const auto chunk = asio::buffer(buf.get(), ipc::kMaxOutputChunk);
  while (true) {
    if (anyFull()) co_await waitForRoom();
    auto n = co_await pty_->Read(chunk);
    if (!n) break;
    // What else is already there is read at once, so the clients' writers get it in one batch.
    std::size_t got = *n;
    for (std::size_t reads = 1; got > 0; ++reads) {
      touch();
      deliver({buf.get(), got});
      got = reads < kReadsPerWake && !anyFull() ? pty_->TryRead(chunk) : 0;
    }
    wakeWatcher();
  }
  done_ = true;
  closePTY();
  for (auto& a : atts_) a->Wake();
  fgTimer_.cancel();
  reg_.remove(id_);
}

void Session::wakeWatcher() {
  if (fgWakePending_) return;
  fgWakePending_ = true;
  if (fgWaiting_) fgTimer_.cancel();
}

asio::awaitable<void> Session::foregroundWatcher() {
  auto self = shared_from_this();
  const auto& t = reg_.opts_.timings;
  // Ticks fall on a shared grid, so many idle sessions wake the thread a few times per tick
  // period instead of once each.
  auto nextTick = Clock::now() + t.fgTick;
  if (t.fgTickGrid.count() > 0) {
    auto since = nextTick.time_since_epoch();
    nextTick += (t.fgTickGrid - since % t.fgTickGrid) % t.fgTickGrid;
  }
  while (!done_) {
    if (!fgWakePending_) {
      fgTimer_.expires_at(nextTick);
      fgWaiting_ = true;
      co_await fgTimer_.async_wait(co::kAwait);
      fgWaiting_ = false;
      if (done_) break;
    }
    if (fgWakePending_) {
      fgTimer_.expires_after(t.fgDebounce);
      co_await fgTimer_.async_wait(co::kAwait);
      if (done_) break;
      fgWakePending_ = false;
    } else if (Clock::now() >= nextTick) {
      while (nextTick <= Clock::now()) nextTick += t.fgTick;
    } else {
      continue;
    }
    co_await refreshForeground();
  }
}

asio::awaitable<void> Session::refreshForeground() {
  if (fgOwned_) co_return;
  const int pid = pty_->Pid();
  std::string app;
  if (!closed_ && pid > 0) app = co_await reg_.opts_.detector->Detect(pid);
  if (fgOwned_ || done_ || app == fgApp_) co_return;
  fgApp_ = std::move(app);
  broadcastEvent(ForegroundEvent(fgApp_));
}

}  // namespace hv::session
