#include "internal/net/byte_stream.h"

#include <vector>

namespace hv::net {

asio::awaitable<error_code> ByteStream::WriteAll(asio::const_buffer buf) {
  co_return co_await WriteAll(std::span<const asio::const_buffer>(&buf, 1));
}

asio::awaitable<error_code> Copy(ByteStream& from, ByteStream& to) {
  std::vector<char> buf(64 * 1024);
  for (;;) {
    auto n = co_await from.ReadSome(asio::buffer(buf));
    if (!n) co_return n.error();
    auto ec = co_await to.WriteAll(asio::buffer(buf.data(), *n));
    if (ec) co_return ec;
  }
}

}  // namespace hv::net
