#include "internal/ipc/client.h"

#include <fmt/format.h>

#include "internal/co/coro.h"
#include "internal/net/peer_owner.h"
#include "internal/sys/errors.h"

namespace hv::ipc {

namespace {

std::string clientErrcText(ClientErrc e) {
  switch (e) {
    case ClientErrc::foreign_listener:
      return "listener belongs to another user";
  }
  return "ipc client error";
}

}  // namespace

const boost::system::error_category& ClientCategory() {
  static const sys::EnumCategory<ClientErrc> category("hv.ipc", clientErrcText);
  return category;
}

error_code make_error_code(ClientErrc e) {
  return {static_cast<int>(e), ClientCategory()};
}

asio::awaitable<Result<std::unique_ptr<net::TcpStream>>> DialDaemon(
    std::string address, std::chrono::steady_clock::duration limit) {
  auto dialed = co_await co::WithTimeout(net::DialTCP(address), limit);
  if (!dialed) co_return make_error_code(asio::error::timed_out);
  if (!*dialed) co_return dialed->error();
  std::unique_ptr<net::TcpStream> stream = std::move(**dialed);
  error_code ec;
  auto& socket = stream->Native();
  if (!net::LoopbackPeerOwnedByUs(socket.local_endpoint(ec), socket.remote_endpoint(ec))) {
    stream->Close();
    co_return ClientErrc::foreign_listener;
  }
  co_return stream;
}

namespace {

// "10s", or "200ms" below a whole second.
std::string durationText(std::chrono::steady_clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms % 1000 ? fmt::format("{}ms", ms) : fmt::format("{}s", ms / 1000);
}

}  // namespace

asio::awaitable<Call> CallDaemon(std::string address, Request request, CallTimings timings) {
  Call out;
  auto dialed = co_await DialDaemon(address, timings.connect);
  if (!dialed) {
    out.failure = Call::Failure::dial;
    if (dialed.error() == ClientErrc::foreign_listener) {
      out.error =
          fmt::format("sessiond at {} belongs to another user; not sending the token", address);
    } else if (dialed.error() == asio::error::timed_out) {
      out.error = fmt::format("dial tcp {}: i/o timeout", address);
    } else {
      out.error = fmt::format("dial tcp {}: {}", address, dialed.error().message());
    }
    co_return out;
  }
  out.conn = std::move(*dialed);
  out.in = std::make_unique<net::BufferedStream>(*out.conn);
  auto exchange = [&]() -> asio::awaitable<Result<Response>> {
    auto ec = co_await WriteJSONLine(*out.conn, request);
    if (ec) {
      out.failure = Call::Failure::write;
      co_return ec;
    }
    co_return co_await ReadJSONLine<Response>(*out.in);
  };
  auto reply = co_await co::WithTimeout(exchange(), timings.reply);
  if (reply && *reply) {
    out.reply = std::move(**reply);
    co_return out;
  }
  if (out.failure == Call::Failure::none) out.failure = Call::Failure::reply;
  out.error = reply ? fmt::format("sessiond at {}: {}", address, reply->error().message())
                    : fmt::format("sessiond at {}: no reply within {}", address,
                                  durationText(timings.reply));
  out.conn->Close();
  co_return out;
}

}  // namespace hv::ipc
