// Attaching a remote client to a session of the session daemon, shared by the client bridges: one
// attach request (a new session from a launch configuration, or a resume by id), and the rerun of
// a session the daemon no longer has from its saved configuration.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "hostd/daemon/sessiond_client.h"
#include "internal/ipc/records.h"
#include "internal/net/asio_stream.h"
#include "internal/net/buffered_stream.h"
#include "internal/sessmeta/sessmeta.h"

namespace hv::hostd {

struct SessionEnv {
  std::string token;                  // the connect token, sent with every request
  std::string sessiondAddr;           // "host:port" of the daemon
  boost::asio::any_io_executor pool;  // blocking work: the launch configuration store, scripts
  ipc::CallTimings timings;
};

// The host's answer naming a session: {"type":..,"id":..,"resumed":..}, always all three keys.
std::string sessionInfoMsg(std::string_view type, std::string_view id, bool resumed);

struct SessionRequest {
  std::string id;  // empty: a new session
  int cols = 0;
  int rows = 0;
  bool events = false;
  sessmeta::Config config;  // a new session's launch configuration
};

struct AttachedSession {
  enum class Status {
    unavailable,  // the daemon could not be reached (`error` says why)
    writeFailed,  // the request could not be sent
    refused,      // no reply, or a reply that is not ok (`reply.gone` for a gone session)
    attached,
  };
  Status status = Status::unavailable;
  std::string error;
  ipc::Response reply;
  // From `attached` on: the connection carrying the session, read through `in`.
  std::unique_ptr<net::TcpStream> conn;
  std::unique_ptr<net::BufferedStream> in;
  // A gone session was started again from its saved configuration under the new id reply.id.
  std::optional<std::string> rerunOf;
  std::string shell;  // the resolved shell of a new or rerun session
};

// A new session's configuration as the client sent it, its empty shell and proxy taken from the
// client's other choices.
sessmeta::Config withClientDefaults(sessmeta::Config config, std::string shell, std::string proxy);

// Whether the client asks for console mirroring rather than a session: shell "attach" without a
// session id, or a session id whose saved configuration names a console (whatever the shell).
boost::asio::awaitable<bool> mirrorsConsole(const SessionEnv& env, const std::string& shell,
                                            const std::string& id);

// Logs the detach line of an attached session when it goes out of scope.
struct SessionDetachLog {
  const std::string& label;
  const std::string& id;
  ~SessionDetachLog();
};

// Sends the attach request and reads its reply. A request with an id that the daemon reports
// gone is rerun on a new connection from the id's saved configuration; then the old id's
// configuration is deleted. A session that did not resume has its configuration saved under its
// id, the start folder replaced by the resolved one.
boost::asio::awaitable<AttachedSession> attachSession(const SessionEnv& env, SessionRequest req);

}  // namespace hv::hostd
