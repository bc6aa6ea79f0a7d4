// A byte stream to a host agent, ready for an attach record: a QUIC stream on a punched socket or
// a relay WebSocket carrying binary messages, with the end-to-end layer on top when the host's key
// is known. It owns everything that carries it; dropping it (on the executor) ends the transport.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "internal/e2e/conn.h"
#include "internal/e2e/noise.h"
#include "internal/net/byte_stream.h"
#include "internal/sys/errors.h"

namespace hv::desktop::remote {

using sys::TextError;
using sys::TextResult;

struct HostStream {
  std::shared_ptr<void> carrier;         // the UDP port and QUIC connection, or the WebSocket
  std::unique_ptr<net::ByteStream> raw;  // the QUIC stream, or the WebSocket as a byte stream
  std::unique_ptr<e2e::Conn> secure;     // the end-to-end layer over `raw`
  std::function<void()> close;           // tears the transport down at once (on the executor)
  std::function<void()> release;         // after the link's reader ended: frees the socket, if any

  net::ByteStream& stream() { return secure ? *secure : *raw; }
  bool e2e() const { return secure != nullptr; }
};

// Runs the client side of the end-to-end handshake on `hs->raw` toward `hostKey` when there is
// one (the magic, message 1, message 2); the stream is unchanged without a key. The error is the
// handshake's text.
boost::asio::awaitable<sys::TextResult<void>> e2eWrap(HostStream& hs,
                                                      const std::optional<e2e::Key>& hostKey,
                                                      const std::string& hostId);

}  // namespace hv::desktop::remote
