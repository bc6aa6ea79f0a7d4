// A stream the host opens toward a direct peer for one forwarded connection:
//   host -> peer  {"kind":"forward","fwdDir":"local","fwdTarget":"<service>"}\n
//   peer -> host  {"type":...,"ok":true,"error":""}\n   (the type is not looked at)
//   then the connection's raw bytes both ways; bytes that came with the answer are read first.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "internal/net/byte_stream.h"
#include "internal/quic/quic.h"
#include "internal/sys/errors.h"

namespace hv::hostd {

// The longest answer line taken, its line feed included; a longer one refuses the forward.
inline constexpr std::size_t kMaxAckLine = 4096;

// The attach line, with its line feed.
std::string fwdAttachLine(std::string_view target);

// Opens a stream on `conn` to the peer's service `target` and returns it once the peer accepted.
// Waits for the peer's stream limit; cancelling the awaiting coroutine stops the wait. Errors:
// "open reverse stream: ...", "write reverse attach: ...", "read reverse ack: ...",
// "reverse forward rejected[: <the peer's text>]".
boost::asio::awaitable<sys::TextResult<std::unique_ptr<net::ByteStream>>> OpenReverseForward(
    std::shared_ptr<quic::Connection> conn, std::string target);

}  // namespace hv::hostd
