#include "hostd/front/local_control.h"

#include "internal/authkey/authkey.h"
#include "internal/ipc/ipc.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> recheckAuth(const std::string& token, SignInFlow& flow, HttpExchange& ex) {
  if (!controlAuthorized(ex, token)) {
    co_return co_await ex.replyError(http::status::unauthorized, "unauthorized");
  }
  // The tray's sign-out goes on by itself once its sign-out window has ended.
  if (authkey::readFile().empty() && !flow.session().traySignOut()) {
    co_await flow.remoteLogout();  // does not return
  }
  co_await ex.replyText(http::status::ok, "ok");
}

}  // namespace

bool controlAuthorized(const HttpExchange& ex, std::string_view token) {
  constexpr std::string_view kBearer = "Bearer ";
  std::string_view given = ex.request()[http::field::authorization];
  if (given.starts_with(kBearer)) given.remove_prefix(kBearer.size());
  return ipc::TokenEqual(given, token);
}

std::shared_ptr<HttpServer> makeLocalControlServer(std::string token,
                                                   std::shared_ptr<SignInFlow> flow) {
  auto server = HttpServer::Make();
  server->Handle("/recheck-auth", [token = std::move(token), flow](HttpExchange& ex) {
    return recheckAuth(token, *flow, ex);
  });
  return server;
}

}  // namespace hv::hostd
