#include "hostd/daemon/sessiond_client.h"

#include "internal/launch/launch.h"

namespace hv::hostd {

namespace asio = boost::asio;

asio::awaitable<ipc::Call> requestOnce(std::string address, ipc::Request request,
                                       ipc::CallTimings timings) {
  auto call = co_await ipc::CallDaemon(std::move(address), std::move(request), timings);
  if (call.conn) call.conn->Close();
  co_return call;
}

asio::awaitable<TextResult<ipc::Response>> dialIPC(std::string address, ipc::Request request,
                                                   ipc::CallTimings timings) {
  ipc::Call ex = co_await requestOnce(std::move(address), std::move(request), timings);
  if (!ex.reply) co_return TextError{ex.error};
  if (!ex.reply->ok) co_return TextError{ex.reply->error};
  co_return TextResult<ipc::Response>(boost::system::in_place_value, std::move(*ex.reply));
}

asio::awaitable<TextResult<ipc::Response>> sessiondHello(std::string address, std::string token,
                                                         ipc::CallTimings timings) {
  ipc::Request req{.op = "hello", .token = std::move(token)};
  ipc::Call ex = co_await requestOnce(std::move(address), std::move(req), timings);
  if (!ex.reply) co_return TextError{ex.error};
  co_return TextResult<ipc::Response>(boost::system::in_place_value, std::move(*ex.reply));
}

asio::awaitable<TextResult<std::vector<ipc::SessionInfo>>> queryList(std::string address,
                                                                     std::string token,
                                                                     ipc::CallTimings timings) {
  ipc::Request req{.op = "list", .token = std::move(token)};
  ipc::Call ex = co_await requestOnce(std::move(address), std::move(req), timings);
  if (!ex.reply) co_return TextError{ex.error};
  co_return TextResult<std::vector<ipc::SessionInfo>>(boost::system::in_place_value,
                                                      std::move(ex.reply->sessions));
}

asio::awaitable<void> sendShutdown(std::string address, std::string token,
                                   ipc::CallTimings timings) {
  ipc::Request req{.op = "shutdown", .token = std::move(token)};
  (void)co_await requestOnce(std::move(address), std::move(req), timings);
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
