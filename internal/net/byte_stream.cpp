#include "internal/net/byte_stream.h"

namespace hv::net {

asio::awaitable<error_code> ByteStream::WriteAll(asio::const_buffer buf) {
  co_return co_await WriteAll(std::span<const asio::const_buffer>(&buf, 1));
}

}  // namespace hv::net
