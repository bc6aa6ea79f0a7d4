#include "internal/net/buffered_stream.h"

#include <algorithm>
#include <cstring>

#include "internal/sys/errors.h"

namespace hv::net {

namespace {
std::string readErrcText(ReadErrc e) {
  switch (e) {
    case ReadErrc::line_too_long:
      return "line too long";
    case ReadErrc::too_large:
      return "length above limit";
  }
  return "read error";
}

constexpr std::size_t kReadChunk = 64 * 1024;
}  // namespace

const boost::system::error_category& ReadCategory() {
  static const sys::EnumCategory<ReadErrc> category("hv.net.read", readErrcText);
  return category;
}

error_code make_error_code(ReadErrc e) {
  return {static_cast<int>(e), ReadCategory()};
}

std::size_t BufferedStream::take(char* out, std::size_t atMost) {
  const std::size_t n = std::min(atMost, Buffered());
  if (n == 0) return 0;
  std::memcpy(out, buf_.data() + begin_, n);
  begin_ += n;
  return n;
}

asio::awaitable<error_code> BufferedStream::fill(std::size_t atMost) {
  if (begin_ == end_) begin_ = end_ = 0;
  if (buf_.size() - end_ < atMost) {
    // Compact first; grow only when the unread bytes plus the new read do not fit.
    if (begin_ > 0) std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    if (buf_.size() - end_ < atMost) buf_.resize(end_ + atMost);
  }
  auto n = co_await inner_.ReadSome(asio::buffer(buf_.data() + end_, atMost));
  if (!n) co_return n.error();
  end_ += *n;
  co_return error_code();
}

asio::awaitable<Result<std::string>> BufferedStream::ReadLine(std::size_t maxLen) {
  std::size_t scanned = 0;
  for (;;) {
    const char* start = buf_.data() + begin_;
    const std::size_t avail = end_ - begin_;
    const std::size_t limit = std::min(avail, maxLen);
    const void* lf =
        limit > scanned ? std::memchr(start + scanned, '\n', limit - scanned) : nullptr;
    if (lf) {
      const std::size_t len = static_cast<const char*>(lf) - start;
      std::string line(start, len);
      begin_ += len + 1;
      co_return line;
    }
    if (avail >= maxLen) co_return make_error_code(ReadErrc::line_too_long);
    scanned = avail;
    auto ec = co_await fill(std::min(kReadChunk, maxLen - avail));
    if (ec) co_return ec;
  }
}

asio::awaitable<error_code> BufferedStream::ReadExact(asio::mutable_buffer buf) {
  auto* out = static_cast<char*>(buf.data());
  std::size_t need = buf.size();
  const std::size_t fromBuffer = take(out, need);
  out += fromBuffer;
  need -= fromBuffer;
  // Small remainders go through the buffer (one read may bring the next frame too); large ones
  // straight into the caller's memory.
  while (need > 0) {
    if (need < kReadChunk) {
      auto ec = co_await fill(kReadChunk);
      if (ec) co_return ec;
      const std::size_t n = take(out, need);
      out += n;
      need -= n;
      continue;
    }
    auto n = co_await inner_.ReadSome(asio::buffer(out, need));
    if (!n) co_return n.error();
    out += *n;
    need -= *n;
  }
  co_return error_code();
}

asio::awaitable<error_code> BufferedStream::Peek(std::size_t n) {
  while (Buffered() < n) {
    auto ec = co_await fill(std::max(kReadChunk, n - Buffered()));
    if (ec) co_return ec;
  }
  co_return error_code();
}

asio::awaitable<Result<std::size_t>> BufferedStream::ReadSome(asio::mutable_buffer buf) {
  if (Buffered() == 0) co_return co_await inner_.ReadSome(buf);
  co_return take(static_cast<char*>(buf.data()), buf.size());
}

asio::awaitable<error_code> BufferedStream::WriteAll(std::span<const asio::const_buffer> bufs) {
  co_return co_await inner_.WriteAll(bufs);
}

}  // namespace hv::net
