// The public handles over the internal endpoint, connection and stream state.
#include <cstring>

#include "internal/net/udp.h"
#include "internal/quic/core.h"

namespace hv::quic {

Endpoint::Endpoint(std::shared_ptr<DatagramPort> port, Config config)
    : core_(std::make_shared<detail::EndpointCore>(std::move(port), std::move(config))) {
  core_->Start();
}

Endpoint::~Endpoint() {
  if (core_) core_->Release();
}

Endpoint::Endpoint(Endpoint&&) noexcept = default;

Endpoint& Endpoint::operator=(Endpoint&& other) noexcept {
  if (this != &other) {
    if (core_) core_->Release();
    core_ = std::move(other.core_);
  }
  return *this;
}

void Endpoint::Listen(std::shared_ptr<ServerCredentials> creds) {
  core_->Listen(std::move(creds));
}

asio::awaitable<Result<std::shared_ptr<Connection>>> Endpoint::Accept() {
  auto c = co_await core_->Accept();
  if (!c) co_return c.error();
  co_return std::make_shared<Connection>(std::move(*c));
}

asio::awaitable<Result<std::shared_ptr<Connection>>> Endpoint::Dial(udp::endpoint peer) {
  auto c = co_await core_->Dial(peer);
  if (!c) co_return c.error();
  co_return std::make_shared<Connection>(std::move(*c));
}

void Endpoint::Close() {
  core_->Close();
}

udp::endpoint Endpoint::LocalEndpoint() const {
  return net::Unmap(core_->Port().LocalEndpoint());
}

std::size_t Endpoint::ConnectionCount() const {
  return core_->ConnectionCount();
}

Connection::Connection(std::shared_ptr<detail::ConnCore> core)
    : endpoint_(core->EndpointRef()), core_(std::move(core)) {}

Connection::~Connection() {
  core_->Close(0, "");
}

asio::awaitable<Result<std::unique_ptr<Stream>>> Connection::OpenStream() {
  auto st = co_await core_->OpenStream();
  if (!st) co_return st.error();
  co_return std::make_unique<Stream>(shared_from_this(), std::move(*st));
}

asio::awaitable<Result<std::unique_ptr<Stream>>> Connection::AcceptStream() {
  auto st = co_await core_->AcceptStream();
  if (!st) co_return st.error();
  co_return std::make_unique<Stream>(shared_from_this(), std::move(*st));
}

void Connection::CloseWithError(std::uint64_t code, std::string_view reason) {
  core_->Close(code, reason);
}

asio::awaitable<error_code> Connection::Done() {
  return core_->Done();
}
error_code Connection::Error() const {
  return core_->Error();
}
std::string Connection::ErrorText() const {
  return core_->ErrorText();
}
asio::any_io_executor Connection::Executor() const {
  return core_->Executor();
}
udp::endpoint Connection::RemoteEndpoint() const {
  return core_->Remote();
}
std::string Connection::RemoteAddress() const {
  return net::EndpointText(core_->Remote());
}
std::string Connection::LocalAddress() const {
  return net::EndpointText(core_->Local());
}

Stream::Stream(std::shared_ptr<Connection> conn, std::shared_ptr<detail::StreamState> state)
    : conn_(std::move(conn)), state_(std::move(state)) {}

Stream::~Stream() {
  Close();
}

asio::any_io_executor Stream::Executor() {
  return conn_->Executor();
}

std::int64_t Stream::Id() const {
  return state_->id;
}

asio::awaitable<Result<std::size_t>> Stream::ReadSome(asio::mutable_buffer buf) {
  auto st = state_;
  for (;;) {
    if (st->closedByApp) co_return make_error_code(asio::error::operation_aborted);
    if (st->recvBytes > 0) break;
    if (st->readError) co_return st->readError;
    if (st->finReceived) co_return make_error_code(asio::error::eof);
    const bool woken = co_await st->readable.Wait();
    if (!woken) co_return make_error_code(asio::error::operation_aborted);
  }
  auto n = st->TakeReceived(static_cast<std::uint8_t*>(buf.data()), buf.size());
  st->conn->StreamConsumed(*st, n);
  co_return n;
}

asio::awaitable<error_code> Stream::WriteAll(std::span<const asio::const_buffer> bufs) {
  auto st = state_;
  const auto limit = st->conn->Cfg().streamSendBuffer;
  for (const auto& b : bufs) {
    auto p = static_cast<const std::uint8_t*>(b.data());
    auto left = b.size();
    while (left > 0) {
      if (st->closedByApp) co_return make_error_code(asio::error::operation_aborted);
      if (st->writeError) co_return st->writeError;
      if (st->finQueued) co_return make_error_code(asio::error::shut_down);
      if (st->Unsent() >= limit) {
        const bool woken = co_await st->writable.Wait();
        if (!woken) co_return make_error_code(asio::error::operation_aborted);
        continue;
      }
      auto n = std::min<std::size_t>(left, limit - st->Unsent());
      st->Append(p, n);
      p += n;
      left -= n;
      st->conn->StreamWritten(*st);
    }
  }
  co_return error_code();
}

void Stream::ShutdownSend() {
  auto& st = *state_;
  if (st.finQueued || st.closedByApp || st.writeError) return;
  st.finQueued = true;
  st.conn->StreamWritten(st);
}

void Stream::Close() {
  state_->conn->StreamClosed(*state_);
}

void Stream::Reset(std::uint64_t code) {
  state_->conn->StreamReset(*state_, code);
}

std::string Stream::LocalAddress() const {
  return conn_->LocalAddress();
}
std::string Stream::RemoteAddress() const {
  return conn_->RemoteAddress();
}

}  // namespace hv::quic
