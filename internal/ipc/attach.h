// Attaching to a session of the session daemon, shared by the host agent's client bridges and the
// desktop client: one attach request (a new session from a launch configuration, or a resume by
// id), and the rerun of a session the daemon no longer has from its saved configuration.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "internal/ipc/client.h"
#include "internal/ipc/records.h"
#include "internal/net/asio_stream.h"
#include "internal/net/buffered_stream.h"
#include "internal/sessmeta/sessmeta.h"

namespace hv::ipc {

struct AttachEnv {
  std::string token;                  // the connect token, sent with every request
  std::string sessiondAddr;           // "host:port" of the daemon
  boost::asio::any_io_executor pool;  // blocking work: the launch configuration store, scripts
  CallTimings timings;
};

struct AttachRequest {
  std::string id;     // empty: a new session
  std::string shell;  // sent with a resume as the caller names it
  int cols = 0;
  int rows = 0;
  bool events = false;
  sessmeta::Config config;  // a new session's launch configuration
};

struct Attached {
  enum class Status {
    unavailable,  // the daemon could not be reached (`error` says why)
    writeFailed,  // the request could not be sent (`error`)
    refused,      // no reply (`error` says why), or a reply that is not ok (`reply.gone`)
    attached,
  };
  Status status = Status::unavailable;
  std::string error;
  Response reply;
  // From `attached` on: the connection carrying the session, read through `in`; its receive
  // buffer is kept small.
  std::unique_ptr<net::TcpStream> conn;
  std::unique_ptr<net::BufferedStream> in;
  // A gone session was started again from its saved configuration under the new id reply.id.
  std::optional<std::string> rerunOf;
  std::string shell;  // the resolved shell of a new or rerun session
};

// Sends the attach request and reads its reply. A request with an id that the daemon reports
// gone is rerun on a new connection from the id's saved configuration; then the old id's
// configuration is deleted. A session that did not resume has its configuration saved under its
// id, the start folder replaced by the resolved one.
boost::asio::awaitable<Attached> AttachOrRerun(const AttachEnv& env, AttachRequest req);

}  // namespace hv::ipc
