// The host agent's requests to the session daemon: one request line and its reply on a
// connection of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/ipc/client.h"
#include "internal/ipc/records.h"
#include "internal/sys/errors.h"

namespace hv::hostd {

using sys::TextError;
using sys::TextResult;

// One request on a connection of its own, the connection closed after the reply.
boost::asio::awaitable<ipc::Call> requestOnce(std::string address, ipc::Request request,
                                              ipc::CallTimings timings = {});

// Any request on a connection of its own: the reply, or an error (the reply's own `error` text
// when it is not ok).
boost::asio::awaitable<TextResult<ipc::Response>> dialIPC(std::string address, ipc::Request request,
                                                          ipc::CallTimings timings = {});

// {"op":"hello"}: the decoded reply whatever its `ok`, or why none was decoded.
boost::asio::awaitable<TextResult<ipc::Response>> sessiondHello(std::string address,
                                                                std::string token,
                                                                ipc::CallTimings timings = {});

// {"op":"list"}: the reply's sessions (empty when absent or refused), or the transport error.
boost::asio::awaitable<TextResult<std::vector<ipc::SessionInfo>>> queryList(
    std::string address, std::string token, ipc::CallTimings timings = {});

// {"op":"shutdown"}; every failure is ignored.
boost::asio::awaitable<void> sendShutdown(std::string address, std::string token,
                                          ipc::CallTimings timings = {});

// The JSON listing of a folder, or of `name` made inside `parent`, computed here without the
// daemon. Blocking (disk).
TextResult<std::string> listDir(std::string_view path);
TextResult<std::string> makeDir(std::string_view parent, std::string_view name);

}  // namespace hv::hostd
