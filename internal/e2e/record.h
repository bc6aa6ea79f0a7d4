// Framing of end-to-end streams: the magic that announces the layer, then records of a 4-byte
// big-endian length n (1 <= n <= 65535) and n bytes of payload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "internal/net/buffered_stream.h"
#include "internal/net/byte_stream.h"

namespace hv::e2e {

namespace asio = boost::asio;
using boost::system::error_code;

inline constexpr std::string_view kMagic = "HVE2E1\n";
inline constexpr std::size_t kRecordHeader = 4;
inline constexpr std::size_t kMaxRecord = 65535;

// Whether the next bytes of `in` are the magic; consumes nothing. A stream that ends after fewer
// bytes gives false, without error when at least one byte came, else with the read error.
asio::awaitable<net::Result<bool>> PeekMagic(net::BufferedStream& in);

// Reads records off a stream. A header read takes what else is there up to a small staging buffer,
// so small records come together; a payload is read exactly, straight into the caller's memory
// once the staged bytes are used up, so large records are not copied on the way.
class RecordReader {
 public:
  static constexpr std::size_t kStage = 4096;

  explicit RecordReader(net::ByteStream& in) : in_(in) {}

  // The next record's payload length. End of stream and read errors are returned as they come; a
  // length of 0 or above 65535 is BadRecordLength.
  asio::awaitable<net::Result<std::size_t>> readLength();
  // Exactly out.size() bytes of the current record's payload.
  asio::awaitable<error_code> readPayload(std::span<std::uint8_t> out);
  // The next record's payload whole, valid until the next call.
  asio::awaitable<net::Result<std::span<const std::uint8_t>>> readRecord();

 private:
  net::ByteStream& in_;
  std::array<std::uint8_t, kStage> stage_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::vector<std::uint8_t> record_;
};

// Writes one record with a single write of the stream (one message on message-based carriers).
asio::awaitable<error_code> writeRecord(net::ByteStream& out,
                                        std::span<const std::uint8_t> payload);

}  // namespace hv::e2e
