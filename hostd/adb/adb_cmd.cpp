#include "hostd/adb/adb_cmd.h"

#include <cstdlib>

#include <fmt/format.h>

#include "hostd/adb/run_child.h"
#include "internal/session/command_linux.h"
#include "internal/sys/file.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;

asio::awaitable<ChildResult> runAdb(const std::string& program, AdbProgram::Duration timeout,
                                    std::vector<std::string> args) {
  ChildCommand cmd{.path = program,
                   .args = std::move(args),
                   .env = environWith("ADB_MDNS_AUTO_CONNECT", "none"),
                   .timeout = timeout};
  co_return co_await runChild(std::move(cmd));
}

}  // namespace

std::string AdbProgram::path() {
  const char* searchPath = std::getenv("PATH");
  return session::lookPath("adb", searchPath ? searchPath : "");
}

asio::awaitable<std::string> AdbProgram::adbCmd(Duration timeout,
                                                std::vector<std::string> args) const {
  const std::string program = path();
  if (program.empty()) co_return std::string();
  auto r = co_await runAdb(program, timeout, std::move(args));
  co_return std::string(sys::TrimSpace(r.output));
}

asio::awaitable<std::string> AdbProgram::adbAction(std::string verb, std::string address) const {
  const std::string program = path();
  // Failures worded as Go's os/exec words them.
  if (program.empty()) {
    co_return fmt::format("adb {} failed: exec: \"adb\": executable file not found in $PATH", verb);
  }
  std::vector<std::string> args{verb, address};
  auto r = co_await runAdb(program, actionTimeout_, std::move(args));
  if (r.error == asio::error::timed_out)
    co_return fmt::format("adb {} failed: signal: killed", verb);
  if (r.error) co_return fmt::format("adb {} failed: {}", verb, r.error.message());
  if (r.exitCode != 0) co_return fmt::format("adb {} failed: exit status {}", verb, r.exitCode);
  co_return std::string(sys::TrimSpace(r.output));
}

}  // namespace hv::hostd
