#include "internal/e2e/record.h"

#include <algorithm>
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

asio::awaitable<net::Result<std::size_t>> RecordReader::readLength() {
  if (end_ - begin_ < kRecordHeader) {
    std::memmove(stage_.data(), stage_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    while (end_ < kRecordHeader) {
      auto n = co_await in_.ReadSome(asio::buffer(stage_.data() + end_, stage_.size() - end_));
      if (!n) co_return n.error();
      end_ += *n;
    }
  }
  const std::uint8_t* h = stage_.data() + begin_;
  const std::uint32_t n = std::uint32_t{h[0]} << 24 | std::uint32_t{h[1]} << 16 |
                          std::uint32_t{h[2]} << 8 | std::uint32_t{h[3]};
  begin_ += kRecordHeader;
  if (n == 0 || n > kMaxRecord) co_return BadRecordLength(n);
  co_return n;
}

asio::awaitable<error_code> RecordReader::readPayload(std::span<std::uint8_t> out) {
  const std::size_t staged = std::min(out.size(), end_ - begin_);
  std::memcpy(out.data(), stage_.data() + begin_, staged);
  begin_ += staged;
  for (std::size_t got = staged; got < out.size();) {
    auto n = co_await in_.ReadSome(asio::buffer(out.data() + got, out.size() - got));
    if (!n) co_return n.error();
    got += *n;
  }
  co_return error_code();
}

asio::awaitable<net::Result<std::span<const std::uint8_t>>> RecordReader::readRecord() {
  auto n = co_await readLength();
  if (!n) co_return n.error();
  record_.resize(*n);
  const error_code ec = co_await readPayload(record_);
  if (ec) co_return ec;
  co_return std::span<const std::uint8_t>(record_);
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
