// The Android debug bridge program "adb" from the search path, run with argument lists only
// (never a shell), with our environment plus ADB_MDNS_AUTO_CONNECT=none (so adb does not connect
// devices it finds on the network by itself), standard output and error on one pipe, and none of
// our descriptors.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace hv::hostd {

class AdbProgram {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // `actionTimeout` bounds adbAction.
  explicit AdbProgram(Duration actionTimeout = std::chrono::seconds(12))
      : actionTimeout_(actionTimeout) {}

  // The program's path on the search path; empty when there is none.
  static std::string path();
  static bool found() { return !path().empty(); }

  // Runs adb with `args`, killed at `timeout`; its output trimmed of white space, whatever the
  // outcome (failures are not reported).
  boost::asio::awaitable<std::string> adbCmd(Duration timeout, std::vector<std::string> args) const;
  // adbCmd with the arguments listed: run(timeout, "-s", address, "get-state").
  template <typename... Args>
  boost::asio::awaitable<std::string> run(Duration timeout, const Args&... args) const {
    return adbCmd(timeout, {std::string(args)...});
  }
  // Runs "adb <verb> <address>": its trimmed output, or "adb <verb> failed: <why>" when it could
  // not start, exited with another status than 0 or was killed at the time-out.
  boost::asio::awaitable<std::string> adbAction(std::string verb, std::string address) const;

 private:
  const Duration actionTimeout_;
};

}  // namespace hv::hostd
