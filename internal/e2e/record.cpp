#include "internal/e2e/record.h"

#include <array>
#include <cstring>

#include "internal/e2e/errors.h"

namespace hv::e2e {

asio::awaitable<net::Result<bool>> PeekMagic(net::BufferedStream& in) {
  const error_code ec = co_await in.Peek(kMagic.size());
  if (in.Buffered() >= kMagic.size()) co_return in.Unread().starts_with(kMagic);
  if (in.Buffered() > 0) co_return false;
  co_return net::Result<bool>(boost::system::in_place_error, ec);
}

// Makes `need` bytes available from begin_. `exact` reads no further than that (the rest of a
// record of known length); otherwise every read takes what fits, so small records come together.
asio::awaitable<error_code> RecordReader::fill(std::size_t need, bool exact) {
  if (buf_.empty()) buf_.resize(2 * (kRecordHeader + kMaxRecord));
  if (begin_ == end_) begin_ = end_ = 0;
  if (begin_ + need > buf_.size()) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ - begin_ < need) {
    const std::size_t limit = exact ? begin_ + need : buf_.size();
    auto n = co_await in_.ReadSome(asio::buffer(buf_.data() + end_, limit - end_));
    if (!n) co_return n.error();
    end_ += *n;
  }
  co_return error_code();
}

asio::awaitable<net::Result<std::span<const std::uint8_t>>> RecordReader::readRecord() {
  if (auto ec = co_await fill(kRecordHeader, false)) co_return ec;
  const std::uint8_t* h = buf_.data() + begin_;
  const std::uint32_t n = std::uint32_t{h[0]} << 24 | std::uint32_t{h[1]} << 16 |
                          std::uint32_t{h[2]} << 8 | std::uint32_t{h[3]};
  if (n == 0 || n > kMaxRecord) co_return BadRecordLength(n);
  if (auto ec = co_await fill(kRecordHeader + n, true)) co_return ec;
  const std::span<const std::uint8_t> payload(buf_.data() + begin_ + kRecordHeader, n);
  begin_ += kRecordHeader + n;
  co_return payload;
}

asio::awaitable<error_code> writeRecord(net::ByteStream& out,
                                        std::span<const std::uint8_t> payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  const std::array<std::uint8_t, kRecordHeader> header{
      static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
      static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  const std::array<asio::const_buffer, 2> bufs{asio::buffer(header),
                                               asio::buffer(payload.data(), payload.size())};
  co_return co_await out.WriteAll(bufs);
}

}  // namespace hv::e2e
