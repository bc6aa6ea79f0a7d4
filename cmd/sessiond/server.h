// One daemon connection: the request line, its reply, and for "attach" and "watch-agent" the
// frame conversation that follows.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "internal/ipc/ipc.h"
#include "internal/net/byte_stream.h"
#include "internal/session/registry.h"

namespace hv::sessiond {

namespace asio = boost::asio;

struct ServerTimings {
  // How long a finished connection waits for the client's end before it is closed.
  std::chrono::steady_clock::duration linger = std::chrono::seconds(1);
  // A connection that has not sent its whole request line by then is closed.
  std::chrono::steady_clock::duration requestLine = std::chrono::seconds(30);
};

class Server {
 public:
  // `binHash` gives the executable hash for "hello"; `exit` ends the process after "shutdown".
  Server(std::string token, session::Registry& reg, std::function<std::string()> binHash,
         std::function<void()> exit, ServerTimings timings = {});

  asio::awaitable<void> handleConn(std::unique_ptr<net::ByteStream> conn);

 private:
  asio::awaitable<void> handleAttach(net::BufferedStream& in, const ipc::Request& req);
  // The reply of every op that ends with its reply line.
  ipc::Response answer(const ipc::Request& req);
  ipc::Response agentEvent(const ipc::Request& req);
  asio::awaitable<void> watchAgentEvents(net::BufferedStream& in);
  asio::awaitable<void> lingerClose(net::BufferedStream& in);

  const std::string token_;
  session::Registry& reg_;
  std::function<std::string()> binHash_;
  std::function<void()> exit_;
  ServerTimings timings_;
};

// `text` with control characters and backslashes escaped, for log lines holding client input.
std::string printable(std::string_view text);

}  // namespace hv::sessiond
