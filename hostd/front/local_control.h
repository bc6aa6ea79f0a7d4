// The loopback control port, on which the sign-in window tells the host agent that the account
// key was removed ("/recheck-auth") and local tools manage reverse forwards. It also holds the
// single-instance lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "hostd/control/signin.h"
#include "hostd/front/http_server.h"

namespace hv::hostd {

// Whether the request's Authorization value, without a leading "Bearer ", is the connect token.
bool controlAuthorized(const HttpExchange& ex, std::string_view token);

// The control server with "/recheck-auth" registered; more routes may be added before serving.
std::shared_ptr<HttpServer> makeLocalControlServer(std::string token,
                                                   std::shared_ptr<SignInFlow> flow);

}  // namespace hv::hostd
