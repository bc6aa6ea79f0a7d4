// WebSocket connections over Beast, plain or TLS, dialled or accepted. Beast allows one write
// at a time (pings and closes included), so every sending call here waits its turn in one queue;
// one Read may be outstanding beside it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/message.hpp>

#include "internal/net/byte_stream.h"
#include "internal/net/transport.h"

namespace hv::net {

enum class WsType { text, binary };

struct WsMessage {
  WsType type = WsType::binary;
  std::string data;
};

struct WsOptions {
  // Bounds the close handshake (our close frame until the peer's reply); then the socket is
  // closed anyway.
  std::chrono::steady_clock::duration closeTimeout = std::chrono::seconds(5);
};

struct WsDialOptions : WsOptions {
  // For wss:// addresses: the trust settings. The server's certificate and name are verified.
  std::shared_ptr<boost::asio::ssl::context> tls;
  std::vector<std::pair<std::string, std::string>> headers;
  // Bounds the connect, TLS and upgrade together; zero means no limit of its own.
  std::chrono::steady_clock::duration timeout{};
};

using WsRequest = boost::beast::http::request_header<>;

class WsConn {
 public:
  static constexpr std::size_t kDefaultReadLimit = 1 << 20;
  // For the sockets of remote clients, where any message size that a client may need must pass
  // (session replays of 262,144 bytes, end-to-end records of 65,539): still bounded, since it
  // applies before or right after the client proves anything.
  static constexpr std::size_t kClientReadLimit = 16 << 20;

  virtual ~WsConn() = default;

  virtual asio::any_io_executor Executor() = 0;
  // The next whole message. Pongs seen meanwhile go to the pong observer; pings are answered.
  // A close from the peer ends with websocket::error::closed (CloseCode() tells its code). Any
  // failure, a cancelled read included, leaves the connection closed at once.
  virtual asio::awaitable<Result<WsMessage>> Read() = 0;
  // One message made of `bufs`, in its turn.
  virtual asio::awaitable<error_code> Write(WsType type,
                                            std::span<const asio::const_buffer> bufs) = 0;
  asio::awaitable<error_code> Write(WsType type, std::string_view data);
  virtual asio::awaitable<error_code> Ping(std::string_view payload = {}) = 0;
  // Sends a close frame in its turn and waits for the peer's (at most closeTimeout); the socket
  // is closed afterwards in every case.
  virtual asio::awaitable<error_code> Close(std::uint16_t code, std::string_view reason) = 0;
  // Closes the socket at once without a close frame; pending operations fail. Idempotent.
  virtual void CloseNow() = 0;

  virtual void SetReadLimit(std::size_t bytes) = 0;
  // Called from within Read for every pong received, with its payload.
  virtual void OnPong(std::function<void(std::string_view)> observer) = 0;
  // The code of the peer's close frame once Read has seen one (1005 when it carried none).
  virtual std::uint16_t CloseCode() const = 0;
  virtual std::string CloseReason() const = 0;

  virtual std::string LocalAddress() const = 0;
  virtual std::string RemoteAddress() const = 0;
};

// Options are used while a call runs: awaiting the call at once keeps them alive. (The overloads
// without options keep g++ 12 from destroying a temporary default twice.)
//
// Dials ws:// (loopback hosts only) or wss:// `url`. When the server answers the upgrade with an
// HTTP status, `*httpStatus` (if given) receives it; a refused upgrade is
// websocket::error::upgrade_declined.
asio::awaitable<Result<std::unique_ptr<WsConn>>> DialWs(std::string url, const WsDialOptions& opts,
                                                        int* httpStatus = nullptr);
asio::awaitable<Result<std::unique_ptr<WsConn>>> DialWs(std::string url);

// Completes the upgrade of `req`, already read from `conn` (plain, or TLS after its handshake),
// without an origin check.
asio::awaitable<Result<std::unique_ptr<WsConn>>> AcceptWs(Transport conn, const WsRequest& req,
                                                          const WsOptions& opts);
asio::awaitable<Result<std::unique_ptr<WsConn>>> AcceptWs(Transport conn, const WsRequest& req);

// Reads the upgrade request from `conn` and completes it: for servers that route on the request's
// target themselves (fakes, tests).
struct WsAccepted {
  std::unique_ptr<WsConn> conn;
  WsRequest request;
};
asio::awaitable<Result<WsAccepted>> AcceptWs(Transport conn);

}  // namespace hv::net
