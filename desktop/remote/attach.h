// The attach step shared by direct links and end-to-end relay links: one attach line to the host,
// its one-line answer, then the session daemon's frames both ways on the same stream.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "desktop/remote/host_stream.h"
#include "desktop/remote/link_machine.h"
#include "desktop/remote/rlink.h"
#include "internal/net/buffered_stream.h"

namespace hv::desktop::remote {

// The host's reply line and the relay's messages are read up to this size.
inline constexpr std::size_t kMaxReplyLine = 64 * 1024;

// What the host needs to start or resume a terminal session.
struct AttachRecord {
  std::string token;    // the host's connect token
  std::string session;  // "" for a new session
  std::string shell, target, proxy;
  std::string config;  // the launch configuration's JSON text, or ""
  int cols = 0, rows = 0;
};
AttachRecord attachRecordOf(remoteSession& s);

// A launch configuration's text as one JSON value on one line: "null" when empty, the text
// without white space between its tokens otherwise. A text that is not JSON fails here, before
// anything is sent.
TextResult<std::string> configValue(std::string_view config);

// The attach line with its line feed: exactly the keys cols, config (configValue), events (true),
// proxy, rows, session, shell, target, token, in this order.
TextResult<std::string> attachLine(const AttachRecord& r);

struct AttachReply {
  std::string type, id, error;
};
// The fields of a reply line; a line that does not decode leaves them empty.
AttachReply parseAttachReply(std::string_view line);

// Runs beside a link's reader and ends with it (a relay's keep-alive); may be empty.
using Beside = std::function<boost::asio::awaitable<void>()>;

// Writes the attach line, reads the reply and makes the link (not started): its writes are frames
// type 1 (input) and 2 (size, u16 columns and rows), its reader delivers frames 1 and 5 and ends
// on 3 (exited), 4 (kicked) or a read failure. The reply "gone" is `gone`; an error or an empty id
// is "attach rejected: <error>". The stream is closed on every failure.
boost::asio::awaitable<DialOutcome> attachAndRun(std::unique_ptr<HostStream> hs,
                                                 const AttachRecord& record, bool direct,
                                                 Beside beside = {});

}  // namespace hv::desktop::remote
