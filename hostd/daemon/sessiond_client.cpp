#include "hostd/daemon/sessiond_client.h"

#include <cstdlib>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "internal/ipc/ipc.h"
#include "internal/launch/launch.h"
#include "internal/net/asio_stream.h"
#include "internal/net/buffered_stream.h"
#include "internal/net/peer_owner.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kReplyLimit = ipc::kMaxLineBytes;

// `op` or nullopt when `limit` passed first (the operation is cancelled then).
template <typename T>
asio::awaitable<std::optional<T>> withDeadline(asio::awaitable<T> op,
                                               std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto first = co_await (std::move(op) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (first.index() == 0) co_return std::move(std::get<0>(first));
  co_return std::nullopt;
}

asio::awaitable<net::Result<ipc::Response>> requestReply(net::ByteStream& out,
                                                         net::BufferedStream& in,
                                                         const ipc::Request& request) {
  if (auto ec = co_await ipc::WriteJSONLine(out, request)) co_return ec;
  co_return co_await ipc::ReadJSONLine<ipc::Response>(in, kReplyLimit);
}

}  // namespace

std::string daemonToken() {
  const char* token = std::getenv("HARVELIN_TOKEN");
  return token ? token : "";
}

asio::awaitable<ipcExchange> exchangeIPC(std::string address, ipc::Request request,
                                         ipcTimings timings) {
  ipcExchange out;
  auto dialed = co_await withDeadline(net::DialTCP(address), timings.connect);
  if (!dialed) {
    out.error = fmt::format("dial tcp {}: i/o timeout", address);
    co_return out;
  }
  if (!*dialed) {
    out.error = fmt::format("dial tcp {}: {}", address, dialed->error().message());
    co_return out;
  }
  std::unique_ptr<net::TcpStream> stream = std::move(**dialed);
  boost::system::error_code ec;
  auto& socket = stream->Native();
  if (!net::LoopbackPeerOwnedByUs(socket.local_endpoint(ec), socket.remote_endpoint(ec))) {
    stream->Close();
    out.error =
        fmt::format("sessiond at {} belongs to another user; not sending the token", address);
    co_return out;
  }
  out.connected = true;
  net::BufferedStream in(*stream);
  auto reply = co_await withDeadline(requestReply(*stream, in, request), timings.reply);
  stream->Close();
  if (!reply) {
    out.error =
        fmt::format("sessiond at {}: no reply within {}s", address,
                    std::chrono::duration_cast<std::chrono::seconds>(timings.reply).count());
  } else if (!*reply) {
    out.error = fmt::format("sessiond at {}: {}", address, reply->error().message());
  } else {
    out.response = std::move(**reply);
  }
  co_return out;
}

asio::awaitable<TextResult<ipc::Response>> dialIPC(std::string address, ipc::Request request,
                                                   ipcTimings timings) {
  ipcExchange ex = co_await exchangeIPC(std::move(address), std::move(request), timings);
  if (!ex.response) co_return TextError{ex.error};
  if (!ex.response->ok) co_return TextError{ex.response->error};
  co_return TextResult<ipc::Response>(boost::system::in_place_value, std::move(*ex.response));
}

asio::awaitable<TextResult<helloReply>> sessiondHello(std::string address, std::string token,
                                                      ipcTimings timings) {
  ipc::Request req{.op = "hello", .token = std::move(token)};
  ipcExchange ex = co_await exchangeIPC(std::move(address), std::move(req), timings);
  if (!ex.response) co_return TextError{ex.error};
  const ipc::Response& r = *ex.response;
  co_return helloReply{r.ok, r.protoVersion, r.build, r.binHash, r.error};
}

asio::awaitable<TextResult<std::vector<ipc::SessionInfo>>> queryList(std::string address,
                                                                     std::string token,
                                                                     ipcTimings timings) {
  ipc::Request req{.op = "list", .token = std::move(token)};
  ipcExchange ex = co_await exchangeIPC(std::move(address), std::move(req), timings);
  if (!ex.response) co_return TextError{ex.error};
  co_return TextResult<std::vector<ipc::SessionInfo>>(boost::system::in_place_value,
                                                      std::move(ex.response->sessions));
}

asio::awaitable<void> sendShutdown(std::string address, std::string token, ipcTimings timings) {
  ipc::Request req{.op = "shutdown", .token = std::move(token)};
  (void)co_await exchangeIPC(std::move(address), std::move(req), timings);
}

TextResult<std::string> listDir(std::string_view path) {
  auto listing = launch::ListDir(path);
  if (!listing) return TextError{listing.error()};
  return {boost::system::in_place_value, launch::EncodeDirListing(*listing)};
}

TextResult<std::string> makeDir(std::string_view parent, std::string_view name) {
  auto listing = launch::Mkdir(parent, name);
  if (!listing) return TextError{listing.error()};
  return {boost::system::in_place_value, launch::EncodeDirListing(*listing)};
}

}  // namespace hv::hostd
