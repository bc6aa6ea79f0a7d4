// Runs a helper program to its end and collects what it prints, without blocking the io thread.
// Output is collected until the process itself exits, not until its output pipe closes: a child
// it leaves behind (adb's server) may hold the pipe for hours. At the time-out the process and
// its process group are killed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace hv::hostd {

struct ChildCommand {
  std::string path;  // the program; run directly, never through a shell
  std::vector<std::string> args;
  std::optional<std::vector<std::string>> env;  // "NAME=value" entries; nullopt: ours
  bool withStderr = true;  // standard error on the same pipe, else to /dev/null
  std::optional<std::chrono::steady_clock::duration> timeout;  // nullopt: none
  std::size_t maxOutput = 1 << 20;  // output kept at most; the rest is read and dropped
};

struct ChildResult {
  std::string output;  // what was read (up to maxOutput), also when the run failed
  // The start failure, or boost::asio::error::timed_out when the program was killed.
  boost::system::error_code error;
  int exitCode = -1;  // the exit status when the program ended by itself, 128 + signal if killed
};

boost::asio::awaitable<ChildResult> runChild(ChildCommand cmd);

// Our environment with `name` set to `value` (replacing an existing entry).
std::vector<std::string> environWith(std::string_view name, std::string_view value);

}  // namespace hv::hostd
