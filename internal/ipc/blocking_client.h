// A blocking daemon connection for simple clients and tests: one request line, its reply, then
// frames. Runs its own io_context on the calling thread.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "internal/ipc/ipc.h"
#include "internal/net/asio_stream.h"

namespace hv::ipc {

class BlockingConn {
 public:
  // Connects to "host:port". A loopback listener owned by another user is refused
  // (ClientErrc::foreign_listener) before anything is sent.
  static Result<std::unique_ptr<BlockingConn>> Dial(const std::string& address);

  // Writes the request line and reads the reply line.
  Result<Response> Call(const Request& request);
  error_code Send(std::uint8_t type, std::string_view payload);
  Result<Frame> Receive(std::size_t maxPayload = kMaxFrameBytes);
  // Writes raw bytes (tests use it for malformed input).
  error_code SendRaw(std::string_view bytes);
  void Close();

 private:
  BlockingConn() = default;
  asio::io_context io_;
  std::unique_ptr<net::TcpStream> stream_;
  std::unique_ptr<net::BufferedStream> in_;
};

}  // namespace hv::ipc
