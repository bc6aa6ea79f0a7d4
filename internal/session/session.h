// A terminal session: its pty, the output ring, attachments and events. Everything here runs on
// the registry's single-threaded executor, which takes the place of the session's lock.
//
// A session's output, from the pty to a client and on to the desktop's page. Every stage waits
// for the next one; none drops a byte of a live reader:
//   1. the read loop reads the pty in chunks of up to kMaxOutputChunk, appends each to the ring
//      (the recent output, replayed to every new attachment) and to every attachment's queue;
//   2. an attachment's queue holds at most kOutputQueueBytes: while one is full the read loop
//      stops reading, so the shell blocks in its writes. An attachment whose pump completes no
//      write for `outputStall` is given up (closed; its client reconnects and gets the replay);
//   3. the connection's pump (cmd/sessiond) writes the queue as frames to its client, the desktop
//      client for a local session or the host agent's bridge (hostd/bridge) for a remote one;
//   4. the bridge copies the frames onto the remote link, waiting for it: a relay WebSocket over
//      TCP or a direct QUIC stream with its flow control, end-to-end encrypted where required;
//   5. the desktop client's reader of the session (desktop/local, desktop/remote) hands output to
//      the session's coalescer ("term:out:" events at 32 KiB or after 8 ms) and counts it against
//      the page's window (at most 4 MiB): while it is unacknowledged it stops reading the
//      connection or link;
//   6. the window host hands events to the page in batches, the next once the page took the last;
//   7. the page writes them into its terminal emulator and acknowledges what it parsed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "internal/ipc/records.h"
#include "internal/session/attachment.h"
#include "internal/session/pty.h"
#include "internal/session/ring.h"

namespace hv::session {

class Registry;

// What a new session is started from; only CmdLine and Env take effect.
struct Launch {
  std::vector<std::string> Argv;
  std::string CmdLine;
  std::string Cwd;
  std::vector<std::string> Env;
};

struct Timings {
  std::chrono::steady_clock::duration fgTick = std::chrono::seconds(2);
  std::chrono::steady_clock::duration fgDebounce = std::chrono::milliseconds(150);
  // Ticks are rounded up to this grid (0: not at all).
  std::chrono::steady_clock::duration fgTickGrid = std::chrono::milliseconds(100);
  // How long the read loop waits for an attachment with a full queue that takes nothing; past it
  // the attachment is given up (its client reconnects and gets the replay) and reading goes on.
  std::chrono::steady_clock::duration outputStall = std::chrono::seconds(10);
};

// Finds the foreground application below a shell process.
class ForegroundDetector {
 public:
  virtual ~ForegroundDetector() = default;
  virtual asio::awaitable<std::string> Detect(int pid) = 0;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  struct Attached {
    std::string replay;
    std::shared_ptr<Attachment> att;
  };

  Session(Registry& reg, std::string id, std::string notifyToken, std::string shell,
          std::unique_ptr<Pty> pty);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& ID() const { return id_; }
  const std::string& NotifyToken() const { return notifyToken_; }
  const std::string& Shell() const { return shell_; }
  // The session has ended (its output failed); raised after the last output was delivered.
  bool Done() const { return done_; }
  int FgPid() const { return pty_->Pid(); }

  // Takes the session over from every earlier attachment; returns the replay and the attachment.
  Attached Attach(int cols, int rows, bool wantEvents);
  void Detach(const std::shared_ptr<Attachment>& att);
  void ResizeAttachment(const std::shared_ptr<Attachment>& att, int cols, int rows);
  // A client names the foreground application; the daemon's own detection stops for good.
  void SetForeground(std::string app);
  void EmitAgentEvent(std::string agent, std::string event, std::string text);
  // Input from a client. `data` must stay valid until the write completes.
  asio::awaitable<void> Write(std::string_view data);

  ipc::SessionInfo info(std::chrono::steady_clock::time_point now) const;
  const std::string& foregroundApp() const { return fgApp_; }

 private:
  friend class Registry;
  void start();
  void deliver(std::string_view chunk);
  void broadcastEvent(const std::string& payload);
  bool hasEventClient() const;
  void applyMinSizeLocked();
  void closePTY();
  void touch();
  void wakeWatcher();
  bool anyFull() const;
  asio::awaitable<void> waitForRoom();
  asio::awaitable<void> runPTYLoop();
  asio::awaitable<void> foregroundWatcher();
  asio::awaitable<void> refreshForeground();

  Registry& reg_;
  const std::string id_;
  const std::string notifyToken_;
  const std::string shell_;
  std::unique_ptr<Pty> pty_;
  const std::chrono::steady_clock::time_point createdAt_;
  std::chrono::steady_clock::time_point lastActivity_;
  bool done_ = false;
  bool closed_ = false;
  OutputRing ring_;
  std::vector<std::shared_ptr<Attachment>> atts_;
  std::string fgApp_;
  bool fgOwned_ = false;
  bool fgWakePending_ = false;
  bool fgWaiting_ = false;
  asio::steady_timer fgTimer_;
  std::optional<ipc::SessionEvent> lastAgentEvent_;
};

// The event {"type":"foreground"} with `app` (left out when empty).
std::string ForegroundEvent(const std::string& app);

}  // namespace hv::session
