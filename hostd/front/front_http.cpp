#include "hostd/front/front_http.h"

#include "hostd/daemon/sessiond_client.h"
#include "hostd/front/static_files.h"
#include "internal/co/coro.h"
#include "internal/ipc/ipc.h"
#include "internal/sessmeta/sessmeta.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> healthz(HttpExchange& ex) {
  co_await ex.replyText(http::status::ok, "ok");
}

asio::awaitable<void> kill(const FrontConfig& cfg, HttpExchange& ex) {
  if (!checkAuth(ex, cfg.token)) {
    co_return co_await ex.replyError(http::status::unauthorized, "unauthorized");
  }
  const std::string id = ex.query("session");
  if (id.empty()) co_return co_await ex.replyError(http::status::bad_request, "missing session");
  ipc::Request req{.op = "kill", .token = cfg.token, .id = id};
  ipc::Call r = co_await requestOnce(cfg.sessiondAddr, std::move(req));
  if (r.failure == ipc::Call::Failure::dial) {
    co_return co_await ex.replyError(http::status::bad_gateway, "sessiond unavailable");
  }
  auto forget = [id] {
    sessmeta::Delete(id);
    return true;
  };
  co_await co::OnPool(cfg.pool, std::move(forget));
  if (r.reply && r.reply->ok) co_return co_await ex.replyText(http::status::ok, "killed");
  std::string error;
  if (r.reply) error = r.reply->error;
  co_await ex.replyError(http::status::not_found, error);
}

}  // namespace

bool checkAuth(const HttpExchange& ex, std::string_view token) {
  constexpr std::string_view kBearer = "Bearer ";
  const auto& req = ex.request();
  std::string_view header = req[http::field::authorization];
  if (header.starts_with(kBearer) && ipc::TokenEqual(header.substr(kBearer.size()), token)) {
    return true;
  }
  std::string q = ex.query("token");
  return !q.empty() && ipc::TokenEqual(q, token);
}

std::shared_ptr<HttpServer> makeFrontServer(FrontConfig config, HttpServer::Options options) {
  auto server = HttpServer::Make(options);
  auto cfg = std::make_shared<const FrontConfig>(std::move(config));
  server->Handle("/healthz", healthz);
  server->Handle("/kill", [cfg](HttpExchange& ex) { return kill(*cfg, ex); });
  server->Handle("/", staticFiles(cfg->webRoot));
  return server;
}

}  // namespace hv::hostd
