// Local sessions: the desktop client's sessions in the session daemon on this computer, one daemon
// connection per open session, in a table of their own.
//
// The page's input to a local session:
//   1. SendInput and Resize run in call order on the thread that receives the page's calls
//      (Dispatch::AddOrdered) and only queue frames in the session's InputQueue, input split into
//      frames of 64 KiB;
//   2. the queue's writer on the network thread writes them whole, one after another, each within
//      the write time limit (past it the connection is closed: the reader then ends the session);
//   3. CloseSession queues the end behind the input already queued.
//
// A local session's output, end to end (nothing is dropped anywhere; the slowest stage waits):
//   1. the session's reader (network thread) reads daemon frames from its connection;
//   2. data frames go to the session's coalescer, which sends "term:out:<sid>" events of Base64 at
//      32 KiB or after 8 ms, and are counted in the session's OutputCredit; the connection's
//      first frame, the daemon's replay of the output ring when it is output, is followed by
//      "term:live:<sid>": the page draws the replay without answering the queries in it;
//   3. the window host queues the events and its thread hands them to the page in batches;
//   4. the page writes them into the emulator and acknowledges what it parsed (AckOutput);
//   5. while the session's window (OutputWindow: what the page parses in a quarter second) is
//      unacknowledged the reader stops reading: the connection's small receive buffer and the
//      daemon's attachment queue fill and the daemon stops reading the pty, so the shell waits
//      for the page.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json/value.hpp>

#include "desktop/timings.h"
#include "internal/sys/errors.h"

namespace hv::desktop {

using sys::TextError;
using sys::TextResult;

struct LocalEnv {
  boost::asio::any_io_executor ex;  // the network thread
  Timings timings;
  std::function<std::string()> token;  // the connect token
  // Queues one event for the page; never waits.
  std::function<void(const std::string& name, std::string value)> emit;
};

class LocalSessions {
 public:
  explicit LocalSessions(LocalEnv env);
  // Closes every daemon connection; the sessions live on in the daemon.
  ~LocalSessions();
  LocalSessions(const LocalSessions&) = delete;
  LocalSessions& operator=(const LocalSessions&) = delete;

  // The page's calls; OpenSession and List block their call thread.
  TextResult<boost::json::value> List();
  TextResult<std::string> Open(std::string sid, std::string shell, std::string configJSON,
                               std::int64_t cols, std::int64_t rows);
  TextResult<void> SendInput(const std::string& sid, const std::string& base64);
  TextResult<void> Resize(const std::string& sid, std::int64_t cols, std::int64_t rows);
  void Close(const std::string& sid);
  // False when no local session has that id.
  bool Ack(const std::string& sid, std::int64_t bytes);

  struct live;

 private:
  std::shared_ptr<live> find(const std::string& sid);
  void drop(const std::string& sid, const std::shared_ptr<live>& s);
  std::string knownIDs();
  boost::asio::awaitable<TextResult<std::string>> open(std::string sid, std::string shell,
                                                       std::string configJSON, int cols, int rows);
  boost::asio::awaitable<void> read(std::string id, std::shared_ptr<live> s);

  const LocalEnv env_;
  boost::asio::thread_pool disk_{1};  // the launch configuration store, launch scripts
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<live>> sessions_;
};

}  // namespace hv::desktop
