// What the client bridges share around attaching a remote client to a session (ipc::AttachOrRerun):
// the host's session answer, the client's defaults, console mirroring and the detach log line.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "internal/ipc/attach.h"
#include "internal/sessmeta/sessmeta.h"

namespace hv::hostd {

// The host's answer naming a session: {"type":..,"id":..,"resumed":..}, always all three keys.
std::string sessionInfoMsg(std::string_view type, std::string_view id, bool resumed);

// A new session's configuration as the client sent it, its empty shell and proxy taken from the
// client's other choices.
sessmeta::Config withClientDefaults(sessmeta::Config config, std::string shell, std::string proxy);

// Whether the client asks for console mirroring rather than a session: shell "attach" without a
// session id, or a session id whose saved configuration names a console (whatever the shell).
boost::asio::awaitable<bool> mirrorsConsole(const ipc::AttachEnv& env, const std::string& shell,
                                            const std::string& id);

// Logs the detach line of an attached session when it goes out of scope.
struct SessionDetachLog {
  const std::string& label;
  const std::string& id;
  ~SessionDetachLog();
};

}  // namespace hv::hostd
