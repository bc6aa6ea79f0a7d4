// The front listener's routes: /healthz, /kill and the static files of the web folder. Further
// routes (the WebSocket bridge's "/ws") are added with Handle on the same server before it serves.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "hostd/front/http_server.h"

namespace hv::hostd {

// Whether the request carries the connect token: "Authorization: Bearer <token>" (exactly that
// scheme word), else the query key `token`. Compared in constant time.
bool checkAuth(const HttpExchange& ex, std::string_view token);

struct FrontConfig {
  std::string token;                  // the connect token
  std::string sessiondAddr;           // the daemon's address
  std::string webRoot;                // the static files' folder
  boost::asio::any_io_executor pool;  // blocking work (the launch configuration store)
};

// The front server with "/healthz", "/kill" and "/" registered.
std::shared_ptr<HttpServer> makeFrontServer(FrontConfig config, HttpServer::Options options = {});

}  // namespace hv::hostd
