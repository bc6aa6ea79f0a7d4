// A read buffer in front of a ByteStream: lines and exact-size reads, and bytes that arrived
// together with a line stay available for what is read next.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/net/byte_stream.h"

namespace hv::net {

enum class ReadErrc {
  line_too_long = 1,  // no line feed within the allowed length
  too_large,          // an announced length above the caller's cap
};
const boost::system::error_category& ReadCategory();
error_code make_error_code(ReadErrc e);

// Wraps (does not own) a stream. Reading goes through the buffer; writes, shutdown and close pass
// straight to the wrapped stream, so a BufferedStream can stand wherever a ByteStream is expected.
class BufferedStream final : public ByteStream {
 public:
  explicit BufferedStream(ByteStream& inner) : inner_(inner) {}

  // Reads through the next line feed; returns the line without it. A line whose length with its
  // line feed exceeds `maxLen` is ReadErrc::line_too_long, checked before buffering more than
  // `maxLen` bytes. A stream that ends before the line feed is asio::error::eof.
  asio::awaitable<Result<std::string>> ReadLine(std::size_t maxLen);
  // Fills `buf` completely; a stream that ends first is asio::error::eof.
  asio::awaitable<error_code> ReadExact(asio::mutable_buffer buf);
  // Buffers until at least `n` bytes are unread, consuming nothing. When the stream ends or fails
  // first, that error is returned and the bytes that did arrive stay unread.
  asio::awaitable<error_code> Peek(std::size_t n);
  // Bytes already buffered and not yet consumed; the view is valid until the next read call.
  std::size_t Buffered() const { return end_ - begin_; }
  std::string_view Unread() const { return {buf_.data() + begin_, Buffered()}; }

  asio::any_io_executor Executor() override { return inner_.Executor(); }
  asio::awaitable<Result<std::size_t>> ReadSome(asio::mutable_buffer buf) override;
  asio::awaitable<error_code> WriteAll(std::span<const asio::const_buffer> bufs) override;
  using ByteStream::WriteAll;
  void ShutdownSend() override { inner_.ShutdownSend(); }
  void Close() override { inner_.Close(); }
  std::string LocalAddress() const override { return inner_.LocalAddress(); }
  std::string RemoteAddress() const override { return inner_.RemoteAddress(); }
  ByteStream& Inner() { return inner_; }

 private:
  asio::awaitable<error_code> fill(std::size_t atMost);
  // Copies up to `atMost` buffered bytes to `out` and consumes them; returns how many.
  std::size_t take(char* out, std::size_t atMost);
  ByteStream& inner_;
  std::vector<char> buf_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace hv::net

template <>
struct boost::system::is_error_code_enum<hv::net::ReadErrc> : std::true_type {};
