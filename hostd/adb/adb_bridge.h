// Wireless debugging of a phone connected over the direct path: the host's adb reaches the phone's
// debugging service through a reverse forward on a loopback port.
//
// A set-up (serveADBSetup), one at a time per device:
//  1. With a pairing code: a temporary "adb-pair" forward for "adb pair <addr> <code>", stopped
//     after it whatever the outcome. The code goes only into adb's argument list, never a log.
//  2. A device bound already and reported "device" by adb is connected; a stale binding is
//     disconnected and its forward stopped.
//  3. A new "adb" forward is bound to the device, "adb connect" runs on it, and "get-state" is
//     asked up to `checks` times, `checkGap` apart, until it says "device". A device that never
//     does is reported unpaired and its binding and forward are removed.
// When a peer's connection ends (teardownADB) every binding it carries is disconnected and its
// forward stopped.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "hostd/adb/adb_cmd.h"
#include "hostd/bridge/bridge_env.h"
#include "hostd/forward/peer_registry.h"
#include "hostd/forward/reverse_forward.h"
#include "internal/co/sync.h"

namespace hv::hostd {

struct AdbTimings {
  using Duration = std::chrono::steady_clock::duration;
  Duration pair = std::chrono::seconds(90);
  Duration connect = std::chrono::seconds(15);
  Duration state = std::chrono::seconds(10);  // get-state and disconnect during a set-up
  Duration status = std::chrono::seconds(5);  // get-state for a status question
  int checks = 8;
  Duration checkGap = std::chrono::milliseconds(1500);  // also after the last check
};

struct AdbBinding {
  std::string listen;    // the device's "adb" forward: the address adb knows the device by
  std::string peerAddr;  // the direct peer carrying it
};

class AdbBridge : public std::enable_shared_from_this<AdbBridge> {
 public:
  AdbBridge(boost::asio::any_io_executor ex, std::shared_ptr<PeerRegistry> peers,
            std::shared_ptr<ReverseForwards> forwards, AdbProgram adb = AdbProgram(),
            AdbTimings timings = {});

  // {"msg":..,"state":..} without a line feed; state "connected" (msg: the device's address),
  // "pair-failed", "unpaired", "no-adb" or "error".
  boost::asio::awaitable<std::string> serveADBSetup(std::string deviceId, std::string peer,
                                                    std::string code);
  // {"state":"connected"} or {"state":"not-connected"}.
  boost::asio::awaitable<std::string> adbStatusLine(std::string deviceId, std::string peer);
  // The peer's connection ended; the adb commands run in a task of their own.
  void teardownADB(const std::string& peer);

  std::optional<AdbBinding> adbForwardFor(const std::string& key) const;
  void setAdbForward(const std::string& key, const std::string& listen, const std::string& peer);
  void clearAdbForward(const std::string& key);

  // What the client stream bridge serves wireless debugging with; `prompt` asks this host's user.
  AdbEnv env(std::function<boost::asio::awaitable<std::optional<std::string>>(std::string title,
                                                                              std::string message)>
                 prompt);
  const AdbProgram& adb() const { return adb_; }

 private:
  struct Turn;
  // Waits until no set-up of `key` runs; false when the wait was cancelled.
  boost::asio::awaitable<bool> takeTurn(const std::string& key);
  boost::asio::awaitable<std::string> setUp(const std::string& key, const std::string& peer,
                                            const std::string& code);
  boost::asio::awaitable<void> tearDown(std::string peer, std::vector<AdbBinding> bindings);

  const boost::asio::any_io_executor ex_;
  const std::shared_ptr<PeerRegistry> peers_;
  const std::shared_ptr<ReverseForwards> forwards_;
  const AdbProgram adb_;
  const AdbTimings timings_;

  mutable std::mutex mu_;
  std::map<std::string, AdbBinding> adbForwards_;
  // Device keys with a set-up running; used on the executor only.
  std::set<std::string> settingUp_;
  co::Waker setUpDone_;
};

// The registry key of a device: its id, or "addr:" and the peer address without one.
std::string adbDeviceKey(const std::string& deviceId, const std::string& peer);

}  // namespace hv::hostd
