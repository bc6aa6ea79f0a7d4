// What the client bridges need of the rest of the host agent: the session daemon, console
// mirroring, the file service and wireless debugging. Shared by the WebSocket session bridge, the
// client stream bridge and the relay agent.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "hostd/bridge/attach_bridge.h"
#include "hostd/bridge/session_attach.h"
#include "internal/net/byte_stream.h"

namespace hv::hostd {

// Serves one file channel on `rw` (which may already hold bytes of it) until it ends, and closes
// `rw`.
using FileChannelServer = std::function<boost::asio::awaitable<void>(net::ByteStream& rw)>;

// Wireless debugging of the client's device over a direct link. Each answer is one JSON object
// without its line feed. While `setup` is empty the host answers as one without the adb program.
struct AdbEnv {
  // Remembers which direct peer carries the device.
  std::function<void(const std::string& deviceId, const std::string& peer)> registerPeer;
  // Pairs (with a code) and connects the device.
  std::function<boost::asio::awaitable<std::string>(std::string deviceId, std::string peer,
                                                    std::string code)>
      setup;
  std::function<boost::asio::awaitable<std::string>(std::string deviceId, std::string peer)> status;
  // Whether the adb program is on the search path.
  std::function<bool()> found;
  // Asks this host's user for a text: nullopt when cancelled or when no prompt could be shown.
  std::function<boost::asio::awaitable<std::optional<std::string>>(std::string title,
                                                                   std::string message)>
      prompt;
};

struct BridgeEnv {
  ipc::AttachEnv session;
  AttachEnv attach;
  FileChannelServer serveFiles;  // empty: no file service; file clients are closed unanswered
  AdbEnv adb;
  // A client stream whose attach record (end-to-end handshake included) is not read by then is
  // closed unanswered.
  std::chrono::steady_clock::duration attachDeadline = std::chrono::seconds(10);
};

}  // namespace hv::hostd
