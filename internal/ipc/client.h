// The one client of the session daemon: a connection whose listener was checked to belong to this
// user, one request line and its reply under deadlines. After an "attach" or "watch-agent" reply
// the connection stays open for the frames that follow.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "internal/ipc/ipc.h"
#include "internal/net/asio_stream.h"
#include "internal/net/buffered_stream.h"

namespace hv::ipc {

enum class ClientErrc {
  foreign_listener = 1,  // the loopback listener belongs to another user: nothing was sent
};
const boost::system::error_category& ClientCategory();
error_code make_error_code(ClientErrc e);

struct CallTimings {
  std::chrono::steady_clock::duration connect = std::chrono::seconds(2);
  // A daemon that accepted but never answers does not stall the caller for ever.
  std::chrono::steady_clock::duration reply = std::chrono::seconds(10);
};

// Connects to the daemon at "host:port" within `limit` (asio::error::timed_out past it). A
// loopback listener owned by another user is refused (ClientErrc::foreign_listener).
boost::asio::awaitable<Result<std::unique_ptr<net::TcpStream>>> DialDaemon(
    std::string address, std::chrono::steady_clock::duration limit);

// One request and its reply.
struct Call {
  enum class Failure {
    none,   // `reply` holds the reply (its own `ok` may still be false)
    dial,   // nothing was sent
    write,  // the request could not be sent
    reply,  // no reply in time, or one that does not decode
  };
  Failure failure = Failure::none;
  std::string error;  // why, worded for logs ("dial tcp 127.0.0.1:28079: i/o timeout")
  std::optional<Response> reply;
  // Open after a reply, read through `in`; the caller closes it (or lets it go) when done.
  std::unique_ptr<net::TcpStream> conn;
  std::unique_ptr<net::BufferedStream> in;
};
boost::asio::awaitable<Call> CallDaemon(std::string address, Request request, CallTimings timings);

}  // namespace hv::ipc

template <>
struct boost::system::is_error_code_enum<hv::ipc::ClientErrc> : std::true_type {};
