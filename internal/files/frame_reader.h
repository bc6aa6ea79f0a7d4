// The client's frames of a file channel, parsed in a receive buffer of their own: one read takes
// in several frames when they are waiting, and a payload is used where it lies.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/net/byte_stream.h"

namespace hv::files {

namespace asio = boost::asio;

struct ClientFrame {
  std::uint8_t type = 0;
  std::string_view payload;  // valid until the next call of Next
};

class FrameReader {
 public:
  // Reads `in` through ReadSome, so bytes a BufferedStream already holds come first.
  explicit FrameReader(net::ByteStream& in);

  // The next frame; nothing when the stream ended or failed, or when the frame is one a client
  // may not send (clientFrameAllowed), which ends the channel.
  asio::awaitable<std::optional<ClientFrame>> Next();

 private:
  // Buffers until `n` bytes are unread; false when the stream ends first.
  asio::awaitable<bool> fill(std::size_t n);

  net::ByteStream& in_;
  std::vector<char> buf_;
  std::size_t begin_ = 0, end_ = 0;
};

}  // namespace hv::files
