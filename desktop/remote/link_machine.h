// The link machine of one remote session: direct first, the relay as fallback, timed attempts to
// move a relayed session to a direct link, reconnection after a lost link, and the events that
// tell the page what happens.
//
// A remote session's life, in its run task (one coroutine on the App's network executor):
//  1. A direct round (3 attempts 2 s apart; UseRelayNow cuts it short) unless the direct back-off
//     (30 s, doubled per failed round up to 300 s) still runs since the last direct failure.
//  2. Else the relay. On the relay, the hold: forced upgrades 8 s after the link came up and 25 s
//     after that attempt ended, TryUpgradeP2p at any time, and every 45 s one gated by the
//     back-off. A direct link that comes up replaces the relay link without a "term:reconn:".
//  3. A link that ends: the host's exit or kick ends the session ("term:exit:", "term:kicked:");
//     anything else sends "term:reconn:" and starts over at 1; a failed relay redial waits 1 s,
//     doubled up to 15 s. A host that no longer has the session ends it with "term:gone:".
// The first link's session id (or the first fatal error) goes to the opener, and the session
// enters the App's table under that id just before (so a session that ends at once leaves it
// again). Every session ends with exactly one of exit, kicked or gone, unless it is closed first:
// a closed session sends no event at all.
//
// Input: the page's calls queue it in the session's InputQueue in call order (split into 64 KiB
// frames); its writer sends each item on the link current at that moment, within the write time
// limit: a link that cannot take it is closed, and reconnection follows as for any lost link.
//
// Output, end to end: each link's reader hands output to the session (onData), which counts it in
// the session's OutputCredit and pushes it to its coalescer ("term:out:<sid>" events of Base64 at
// 32 KiB or after 8 ms); the reader then awaits the credit before it reads on, so while the
// window is not yet acknowledged by the page's emulator (AckOutput) the link is not read: QUIC's
// stream flow control or TCP's window then hold the host, whose session daemon stops reading the
// pty. The credit and the coalescer belong to the session, so they carry across link changes; a new
// link starts with the host's replay of the session's output ring, which the page draws afresh
// without answering the terminal queries in it: "term:live:<sid>" follows the link's first frame
// (the replay when that is output).
//
// Locking: `mu` guards the size, the current link and `closing`; links are closed outside it. The
// back-offs and the last direct failure belong to the run task.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "desktop/coalescer.h"
#include "desktop/flow/input_queue.h"
#include "desktop/flow/output_credit.h"
#include "desktop/remote/rlink.h"
#include "desktop/remote/signal_slot.h"
#include "desktop/remote/timings.h"
#include "internal/e2e/noise.h"

namespace hv::desktop::remote {

// The host as the page names it.
struct HostInfo {
  std::string hostId;
  std::string token;   // the host's connect token
  std::string pubKey;  // standard Base64 of the host key, or ""
};

enum class DialKind { direct, relay };

// What one dial gave: a link that is not started yet and the session id of the host's answer, or
// a failure. `gone` is the host's answer that the session no longer exists.
struct DialOutcome {
  std::shared_ptr<rlink> link;
  std::string id;
  bool gone = false;
  std::string error;
};

class remoteSession;
// One dial of `kind` for the session, finished by `deadline` (its budget).
using DialFn = std::function<boost::asio::awaitable<DialOutcome>(remoteSession& s, DialKind kind,
                                                                 Clock::time_point deadline)>;

// The one answer OpenRemoteSession waits for: the first session id or the first fatal error.
// Offers never wait; later ones are dropped.
class Opener {
 public:
  void offer(TextResult<std::string> result);
  // The answer, or nullopt when `limit` passed first.
  std::optional<TextResult<std::string>> wait(Duration limit);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<TextResult<std::string>> result_;
};

struct SessionParams {
  std::string ctlBase;       // the control service, for the direct offer
  std::string accountToken;  // its bearer key
  HostInfo host;
  std::string shell, proxy, config, target;
  std::string sid;  // to resume; "" for a new session
  int cols = 0, rows = 0;
  std::optional<e2e::Key> e2ePub;  // the host key when the session runs end-to-end encrypted
};

// What the session needs of the App.
struct SessionEnv {
  boost::asio::any_io_executor ex;  // where the run task, the links and the timers live
  Timings timings;
  DialFn dial;
  std::function<void(const std::string& name, std::string value)> emit;  // queues, never waits
  // Removes the session from the App's table under `sid` if it is still there.
  std::function<void(const std::string& sid, const std::shared_ptr<remoteSession>& s)> dropRemote;
  // Puts the session into the App's table under `sid` once its first link is up; whatever was
  // there under that id is closed.
  std::function<void(const std::string& sid, const std::shared_ptr<remoteSession>& s)> addRemote;
  std::chrono::milliseconds coalesce = kCoalesceDelay;
};

class remoteSession : public std::enable_shared_from_this<remoteSession> {
 public:
  static std::shared_ptr<remoteSession> Make(SessionEnv env, SessionParams params);

  // Starts the run task; its first link's id or first fatal error goes to `opener`.
  void start(std::shared_ptr<Opener> opener);

  const std::string ctlBase;
  const std::string accountToken;
  const HostInfo host;
  const std::string shell, proxy, config, target;
  const std::optional<e2e::Key> e2ePub;
  // Host addresses whose QUIC handshake failed; later punches skip them. Run task only.
  std::set<std::string> badPeers;
  SignalSlot upgradeNow;  // try the direct path now
  SignalSlot relayNow;    // stop the current direct round and use the relay

  // From any thread: the page's input, a new terminal size, its acknowledgement of output.
  TextResult<void> sendInput(std::string bytes);
  void resize(int cols, int rows);
  void acked(std::int64_t bytes);
  // From any thread: the session sends nothing more and its links go.
  void close();

  // Under `mu`, from any thread.
  bool isClosing();
  std::shared_ptr<rlink> curLink();
  std::pair<int, int> size();
  void setSize(int cols, int rows);
  std::string sid();

  const SessionEnv& env() const { return env_; }

 private:
  remoteSession(SessionEnv env, SessionParams params);

  boost::asio::awaitable<void> run(std::shared_ptr<Opener> opener);
  boost::asio::awaitable<DialOutcome> dial(DialKind kind);
  // A link, "session-gone" (gone set), or nothing (no link, not gone).
  boost::asio::awaitable<DialOutcome> p2pRound();
  boost::asio::awaitable<std::shared_ptr<rlink>> holdRelay(std::shared_ptr<rlink> relay);
  boost::asio::awaitable<std::shared_ptr<rlink>> upgrade(const std::shared_ptr<rlink>& relay,
                                                         bool forced, bool doubling);
  // Makes `link` current, tells the page, starts its reader. The first link is adopted before
  // the opener returns, so that RemoteIsDirect answers for it at once and its "term:link:"
  // precedes everything a later call may change.
  void adopt(const std::shared_ptr<rlink>& link);
  bool directBackingOff() const;
  void directFailed(bool doubling);

  void setClosing();
  void setLink(std::shared_ptr<rlink> link);
  InputQueue::Write linkWriter();
  // Queues an event for the page unless the session is closing.
  void emit(const std::string& name, std::string value);
  void onData(std::string_view bytes);
  void flushOutput();
  void emitLink();
  // After a link's replay of the session's output: what follows is live.
  void emitLive();
  void emitReconnecting();
  void emitGone();
  void finish(const rlink& link);
  // The terminal event `event` (the id appended), once.
  void end(std::string event);

  const SessionEnv env_;

  std::mutex mu_;
  std::string sid_;
  int cols_, rows_;
  std::shared_ptr<rlink> link_;
  bool closing_ = false;

  std::shared_ptr<outCoalescer> out_;  // on the executor
  const std::shared_ptr<OutputCredit> credit_;
  std::shared_ptr<InputQueue> input_;  // made with the session

  // The run task's own.
  Duration p2pBackoff_;
  std::optional<Clock::time_point> lastDirectFailure_;
};

}  // namespace hv::desktop::remote
