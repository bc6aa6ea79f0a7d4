// Console mirroring for remote clients: a copy of this program runs as attach worker
// ("attach-console <pid>"), writing the console as terminal output on its standard output and
// typing what arrives on its standard input; the bridges join it to a WebSocket client or to a
// client stream that speaks the daemon's frames.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "internal/net/buffered_stream.h"
#include "internal/net/byte_stream.h"
#include "internal/net/ws_conn.h"

namespace hv::hostd {

// A console handed out for mirroring.
struct AttachLease {
  std::string id;                 // the mirroring session's id
  std::string pid;                // the console's process id, as text
  std::function<void()> release;  // the mirroring session is no longer live
};

// Given a saved mirroring session's id, or only a target process id: the lease, or nullopt when
// that console cannot be mirrored.
using AttachStarter =
    std::function<std::optional<AttachLease>(std::string_view id, std::string_view target)>;

// The starter over the consoles of this host (tmux panes), and the live mirroring sessions' ids.
AttachStarter consoleStarter();
std::vector<std::string> liveMirroring();

struct AttachEnv {
  AttachStarter start;                // empty: nothing can be mirrored
  std::string workerPath;             // the worker program; empty: this executable
  boost::asio::any_io_executor pool;  // blocking work: the starter, waiting for ended workers
};

// A running worker, killed at the latest when destroyed.
class AttachWorker {
 public:
  AttachWorker(boost::asio::any_io_executor ex, pid_t pid, int inFd, int outFd, std::string target,
               boost::asio::any_io_executor pool);
  ~AttachWorker();
  AttachWorker(const AttachWorker&) = delete;
  AttachWorker& operator=(const AttachWorker&) = delete;

  // The worker's standard input (we write) and standard output (we read).
  boost::asio::posix::stream_descriptor& input() { return in_; }
  boost::asio::posix::stream_descriptor& output() { return out_; }
  pid_t pid() const { return pid_; }

  // Kills the worker, waits for it to end and logs the detach line. Once only.
  boost::asio::awaitable<void> cleanup();

 private:
  pid_t pid_;
  boost::asio::posix::stream_descriptor in_;
  boost::asio::posix::stream_descriptor out_;
  std::string target_;
  boost::asio::any_io_executor pool_;
  bool done_ = false;
};

// Starts the worker for console `pid` with pipes on its standard input and output; its standard
// error is ours when HVHOSTD_ATTACH_DEBUG is set, else discarded.
net::Result<std::unique_ptr<AttachWorker>> spawnAttachWorker(boost::asio::any_io_executor ex,
                                                             const AttachEnv& env,
                                                             const std::string& pid);

// Stream carrier: the session line, then the worker's output as data frames to `out` and the
// data frames from `in` to the worker. Returns when the client's stream or the worker's output
// ends; the caller then closes the stream.
boost::asio::awaitable<void> bridgeAttachWorkerIPC(const AttachEnv& env, std::string id,
                                                   std::string target, net::BufferedStream& in,
                                                   net::ByteStream& out);

// WebSocket carrier: the session message, then the worker's output as binary messages and the
// client's input to the worker. The caller closes the socket at once afterwards if still open.
boost::asio::awaitable<void> proxyToAttach(net::WsConn& ws, const AttachEnv& env, std::string id,
                                           std::string target);

}  // namespace hv::hostd
