#include "internal/ipc/blocking_client.h"

#include "internal/co/coro.h"
#include "internal/ipc/client.h"

namespace hv::ipc {

Result<std::unique_ptr<BlockingConn>> BlockingConn::Dial(const std::string& address) {
  std::unique_ptr<BlockingConn> c(new BlockingConn);
  auto stream = co::RunBlocking(c->io_, DialDaemon(address, std::chrono::seconds(10)));
  if (!stream) return stream.error();
  c->stream_ = std::move(*stream);
  c->in_ = std::make_unique<net::BufferedStream>(*c->stream_);
  return c;
}

Result<Response> BlockingConn::Call(const Request& request) {
  if (auto ec = co::RunBlocking(io_, WriteJSONLine(*stream_, request))) return ec;
  return co::RunBlocking(io_, ReadJSONLine<Response>(*in_));
}

error_code BlockingConn::Send(std::uint8_t type, std::string_view payload) {
  return co::RunBlocking(io_, WriteFrame(*stream_, type, payload));
}

Result<Frame> BlockingConn::Receive(std::size_t maxPayload) {
  return co::RunBlocking(io_, ReadFrame(*in_, maxPayload));
}

error_code BlockingConn::SendRaw(std::string_view bytes) {
  return co::RunBlocking(io_, stream_->WriteAll(asio::buffer(bytes)));
}

void BlockingConn::Close() {
  stream_->Close();
}

}  // namespace hv::ipc
