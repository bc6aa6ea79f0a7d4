#include "internal/net/ws_stream.h"

#include <algorithm>
#include <cstring>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/websocket/error.hpp>

namespace hv::net {

asio::awaitable<Result<std::size_t>> WsByteStream::ReadSome(asio::mutable_buffer buf) {
  if (buf.size() == 0) co_return std::size_t{0};
  while (offset_ == buf_.size()) {
    auto m = co_await conn_->Read();
    if (!m) {
      if (m.error() == boost::beast::websocket::error::closed)
        co_return make_error_code(asio::error::eof);
      co_return m.error();
    }
    if (m->type != WsType::binary) continue;
    buf_ = std::move(m->data);
    offset_ = 0;
  }
  std::size_t n = std::min(buf.size(), buf_.size() - offset_);
  std::memcpy(buf.data(), buf_.data() + offset_, n);
  offset_ += n;
  co_return n;
}

asio::awaitable<error_code> WsByteStream::WriteAll(std::span<const asio::const_buffer> bufs) {
  if (asio::buffer_size(bufs) == 0) co_return error_code();
  co_return co_await conn_->Write(WsType::binary, bufs);
}

void WsByteStream::Close() {
  if (closing_) return;
  closing_ = true;
  asio::co_spawn(
      conn_->Executor(),
      [conn = conn_]() -> asio::awaitable<void> { (void)co_await conn->Close(1000, ""); },
      asio::detached);
}

}  // namespace hv::net
