#include "internal/ipc/blocking_client.h"

#include "internal/co/coro.h"
#include "internal/net/peer_owner.h"

namespace hv::ipc {

Result<std::unique_ptr<BlockingConn>> BlockingConn::Dial(const std::string& address) {
  std::unique_ptr<BlockingConn> c(new BlockingConn);
  auto stream = co::RunBlocking(c->io_, net::DialTCP(address));
  if (!stream) return stream.error();
  auto& socket = (*stream)->Native();
  error_code ec;
  if (!net::LoopbackPeerOwnedByUs(socket.local_endpoint(ec), socket.remote_endpoint(ec))) {
    return make_error_code(boost::system::errc::permission_denied);
  }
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
