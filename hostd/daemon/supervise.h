// Keeping one compatible session daemon running on the daemon address: started beside our own
// executable when missing, restarted when it speaks another protocol, and replaced while idle
// when it runs another build than the one on disk.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "hostd/daemon/sessiond_client.h"

namespace hv::hostd {

inline constexpr int kFrontProtoVersion = 1;

struct SuperviseTimings {
  std::chrono::steady_clock::duration probe = std::chrono::milliseconds(300);
  std::chrono::steady_clock::duration pollSleep = std::chrono::milliseconds(100);
  int polls = 50;
  std::chrono::steady_clock::duration staleInterval = std::chrono::seconds(120);
  ipc::CallTimings ipc;
};

// True when a TCP connection to `address` succeeds within `limit` (it is closed at once).
boost::asio::awaitable<bool> dialable(std::string address,
                                      std::chrono::steady_clock::duration limit);

class SessiondSupervisor {
 public:
  // `token` is the connect token the daemon's requests carry. `selfExe` is our own executable
  // ("" when unknown); the daemon program and its log live beside it. `pool` runs the blocking
  // file reads.
  SessiondSupervisor(std::string address, std::string token, std::string selfExe,
                     boost::asio::any_io_executor pool, SuperviseTimings timings = {});

  const std::string& address() const { return address_; }

  boost::asio::awaitable<void> ensureSessiond();
  boost::asio::awaitable<void> restartStaleDaemonIfIdle();
  // Starts the stale watcher on `ex` once; later calls do nothing. The watcher never ends, so
  // the supervisor must outlive `ex`'s work.
  void startStaleDaemonWatcher(boost::asio::any_io_executor ex);

  // The daemon program beside our executable; "" when our path is unknown.
  std::string sessiondDiskPath() const;
  std::string sessiondLogPath() const;
  // Blocking (hashes the program on disk).
  bool daemonStale(std::int64_t build, const std::string& binHash) const;

 private:
  boost::asio::awaitable<void> askShutdown();
  boost::asio::awaitable<void> waitWhileDialable();
  boost::asio::awaitable<void> spawnDaemon();
  boost::asio::awaitable<bool> staleOnPool(ipc::Response hello);

  const std::string address_;
  const std::string token_;
  const std::string selfExe_;
  boost::asio::any_io_executor pool_;
  const SuperviseTimings t_;
  bool gaveUp_ = false;  // the watcher's own
  std::atomic<bool> watcherStarted_{false};
};

}  // namespace hv::hostd
