#include "hostd/adb/prompt_code.h"

#include "hostd/adb/run_child.h"
#include "internal/sys/file.h"

namespace hv::hostd {

boost::asio::awaitable<std::optional<std::string>> promptText(std::string title,
                                                              std::string message,
                                                              std::string program) {
  // No time-out: the user takes the time they need.
  ChildCommand cmd{.path = std::move(program), .withStderr = false};
  cmd.args = {kPromptCodeMode, std::move(title), std::move(message)};
  auto r = co_await runChild(std::move(cmd));
  if (r.error || r.exitCode != 0) co_return std::nullopt;
  co_return std::string(sys::TrimSpace(r.output));
}

}  // namespace hv::hostd
