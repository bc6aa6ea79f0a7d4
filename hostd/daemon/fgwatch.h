// The foreground watcher: every second it lists the daemon's sessions, detects each session's
// foreground application and tells the daemon when it changed.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "hostd/daemon/sessiond_client.h"

namespace hv::hostd {

struct FgwatchTimings {
  std::chrono::steady_clock::duration tick = std::chrono::seconds(1);
  ipc::CallTimings ipc;
};

// The foreground application below a shell process ("" for none).
using DetectFn = std::function<boost::asio::awaitable<std::string>(int pid)>;

class ForegroundWatcher {
 public:
  // `token` is the connect token the daemon's requests carry.
  ForegroundWatcher(std::string address, std::string token, DetectFn detect,
                    FgwatchTimings timings = {});

  // The watcher task: runs for the life of the process, unless the daemon does not know
  // "set-foreground", which ends it for good.
  boost::asio::awaitable<void> foregroundWatchLoop();
  // One pass of the loop; false once the watcher must end.
  boost::asio::awaitable<bool> pass();

 private:
  const std::string address_;
  const std::string token_;
  const DetectFn detect_;
  const FgwatchTimings t_;
  bool listWorked_ = true;
  std::map<std::string, std::string> reported_;
};

// Starts the process's one watcher on `ex`; later calls do nothing.
void startForegroundWatcher(boost::asio::any_io_executor ex, std::string address, std::string token,
                            DetectFn detect);

}  // namespace hv::hostd
