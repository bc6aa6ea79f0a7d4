// The local session protocol on the wire: JSON lines, then frames (type byte, 32-bit big-endian
// length, payload), over any ByteStream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/ipc/records.h"
#include "internal/net/buffered_stream.h"
#include "internal/net/byte_stream.h"

namespace hv::ipc {

using net::error_code;
using net::Result;
namespace asio = boost::asio;

inline constexpr int kProtoVersion = 1;

// Longest request line the daemon reads (an attach with a whole environment fits).
inline constexpr std::size_t kMaxLineBytes = 1 << 20;
// Largest frame payload accepted by default, both ways. The daemon's largest frame is the replay
// of the 262,144-byte output ring.
inline constexpr std::size_t kMaxFrameBytes = 1 << 20;
// Output frames carry at most this much.
inline constexpr std::size_t kMaxOutputChunk = 8192;

enum FrameType : std::uint8_t {
  FrameData = 1,
  FrameResize = 2,
  FrameExit = 3,
  FrameKicked = 4,
  FrameEvent = 5,
};

inline constexpr std::size_t kFrameHeaderBytes = 5;

struct Frame {
  std::uint8_t type = 0;
  std::string payload;
};

struct FrameHeader {
  std::uint8_t type;
  std::uint32_t length;
};

std::array<std::uint8_t, kFrameHeaderBytes> EncodeFrameHeader(std::uint8_t type,
                                                              std::uint32_t length);
FrameHeader DecodeFrameHeader(const std::array<std::uint8_t, kFrameHeaderBytes>& header);
// A whole frame as bytes: the header, then the payload.
std::string EncodeFrame(std::uint8_t type, std::string_view payload);

// Resize payload: columns, then rows, each unsigned 16-bit big-endian.
std::string ResizePayload(std::uint16_t cols, std::uint16_t rows);
// False when the payload is shorter than 4 bytes. Extra bytes are ignored.
bool ParseResize(std::string_view payload, std::uint16_t* cols, std::uint16_t* rows);

// Writes the compact JSON of `value` and a line feed in one write.
template <typename T>
asio::awaitable<error_code> WriteJSONLine(net::ByteStream& out, const T& value) {
  std::string line = Encode(value);
  line.push_back('\n');
  co_return co_await out.WriteAll(asio::buffer(line));
}

// Reads through the next line feed (at most `maxLen` bytes with it) and decodes it. Read errors,
// an over-long line and decoding errors are all errors.
template <typename T>
asio::awaitable<Result<T>> ReadJSONLine(net::BufferedStream& in,
                                        std::size_t maxLen = kMaxLineBytes) {
  auto line = co_await in.ReadLine(maxLen);
  if (!line) co_return line.error();
  co_return Decode<T>(*line);
}

// Header and payload in one gather write, so no other bytes come between them.
asio::awaitable<error_code> WriteFrame(net::ByteStream& out, std::uint8_t type,
                                       std::string_view payload);

// Reads one whole frame. An announced length above `maxPayload` is net::ReadErrc::too_large,
// checked before anything is allocated; a stream that ends inside the frame is eof.
asio::awaitable<Result<Frame>> ReadFrame(net::BufferedStream& in,
                                         std::size_t maxPayload = kMaxFrameBytes);

// Compares tokens in time independent of where they differ: equal lengths and no differing byte.
// An empty token matches nothing.
bool TokenEqual(std::string_view a, std::string_view b);

}  // namespace hv::ipc
