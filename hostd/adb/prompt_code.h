// The pairing-code prompt: the host's user types the six digits the phone shows. The dialog runs
// in a child process, "hvhostd prompt-code <title> <message>", which prints the digits and exits
// 0 when confirmed, and exits 1 otherwise (cancelled, closed, or no display to show it on).
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace hv::hostd {

inline constexpr const char* kPromptCodeMode = "prompt-code";

// Shows the dialog by starting `program` (the host agent's own executable) in that mode; the
// entered text, or nullopt when it was cancelled or could not be shown.
boost::asio::awaitable<std::optional<std::string>> promptText(std::string title,
                                                              std::string message,
                                                              std::string program);

}  // namespace hv::hostd
