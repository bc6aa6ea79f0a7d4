#include "desktop/forward/forwards.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>

#include "internal/co/coro.h"
#include "internal/jsonw/jsonw.h"
#include "internal/net/asio_stream.h"
#include "internal/net/http_client.h"
#include "internal/sys/log.h"

namespace hv::desktop {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// The endpoint of a loopback "host:port" ("localhost", 127.0.0.0/8, ::1 in brackets).
TextResult<tcp::endpoint> loopbackEndpoint(const std::string& listen) {
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos) return TextError{"listen address must be loopback"};
  std::string host = listen.substr(0, colon);
  const std::string port = listen.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (!net::IsLoopbackHost(host)) return TextError{"listen address must be loopback"};
  if (host == "localhost") host = "127.0.0.1";
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) return TextError{"listen address must be loopback"};
  int p = -1;
  if (!port.empty() && port.size() <= 5 &&
      port.find_first_not_of("0123456789") == std::string::npos) {
    p = std::stoi(port);
  }
  if (p < 0 || p > 65535) return TextError{"listen " + listen + ": invalid port"};
  return tcp::endpoint(address, static_cast<unsigned short>(p));
}

std::string endpointText(const tcp::endpoint& ep) {
  const std::string ip = ep.address().to_string();
  const std::string host = ep.address().is_v6() ? "[" + ip + "]" : ip;
  return host + ":" + std::to_string(ep.port());
}

}  // namespace

asio::awaitable<TextResult<std::unique_ptr<net::BufferedStream>>> forwardAttach(
    net::ByteStream& stream, const std::string& token, const std::string& target) {
  std::string record;
  jsonw::Writer(record)
      .BeginObject()
      .Field("fwdDir", "remote")
      .Field("fwdTarget", target)
      .Field("kind", "forward")
      .Field("token", token)
      .EndObject();
  record.push_back('\n');
  auto ec = co_await stream.WriteAll(asio::buffer(record));
  if (ec) co_return TextError{ec.message()};
  auto br = std::make_unique<net::BufferedStream>(stream);
  auto line = co_await br->ReadLine(kMaxAckLine);
  if (!line) co_return TextError{line.error().message()};
  const AttachAck a = decodeAck(*line);
  if (!a.json) co_return TextError{"bad forward ack"};
  if (!a.error.empty()) co_return TextError{"forward rejected: " + a.error};
  if (a.type == "forward" && a.ok) co_return std::move(br);
  co_return TextError{"forward rejected"};
}

PortForwards::PortForwards(ForwardEnv env) : env_(std::move(env)) {}

PortForwards::~PortForwards() {
  StopAll();
  pool_.join();
}

TextResult<std::string> PortForwards::Start(const std::string& hostId, std::string listen,
                                            const std::string& target) {
  if (hostId.empty() || target.empty()) return TextError{"hostID and target required"};
  if (listen.empty()) listen = "127.0.0.1:0";
  auto ep = loopbackEndpoint(listen);
  if (!ep) return ep.error();
  auto open = [&]() -> asio::awaitable<TextResult<std::shared_ptr<tcp::acceptor>>> {
    auto ln = std::make_shared<tcp::acceptor>(env_.ex);
    boost::system::error_code ec;
    ln->open(ep->protocol(), ec);
    if (!ec) ln->bind(*ep, ec);
    if (!ec) ln->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) co_return TextError{"listen " + listen + ": " + ec.message()};
    co_return ln;
  };
  auto ln = co::BlockOn(env_.ex, open());
  if (!ln) return ln.error();
  const std::string key = endpointText((*ln)->local_endpoint());
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(mu_);
    if (active_.contains(key)) {
      asio::post(env_.ex, [l = *ln] { l->close(); });
      return TextError{"already forwarding " + key};
    }
    active_[key] = {*ln, stopped};
  }
  sys::Log("forward: listening {} -> host {} target {}", key, hostId, target);
  asio::co_spawn(env_.ex, accept(*ln, stopped, key, hostId, target), asio::detached);
  return TextResult<std::string>(boost::system::in_place_value, key);
}

void PortForwards::Stop(const std::string& listen) {
  Active a;
  {
    std::lock_guard lock(mu_);
    auto it = active_.find(listen);
    if (it == active_.end()) return;
    a = std::move(it->second);
    active_.erase(it);
  }
  *a.stopped = true;
  // Closed before this returns: no connection is accepted after it.
  auto close = [](std::shared_ptr<tcp::acceptor> ln) -> asio::awaitable<void> {
    boost::system::error_code ignored;
    ln->close(ignored);
    co_return;
  };
  co::BlockOn(env_.ex, close(a.ln));
  sys::Log("forward: stopped {}", listen);
}

void PortForwards::StopAll() {
  std::vector<std::string> keys;
  {
    std::lock_guard lock(mu_);
    for (const auto& [k, a] : active_) keys.push_back(k);
  }
  for (const auto& k : keys) Stop(k);
}

asio::awaitable<void> PortForwards::accept(std::shared_ptr<tcp::acceptor> ln,
                                           std::shared_ptr<std::atomic<bool>> stopped,
                                           std::string key, std::string hostId,
                                           std::string target) {
  for (;;) {
    auto [ec, socket] = co_await ln->async_accept(co::kAwait);
    if (ec) {
      if (!*stopped) sys::Log("forward: accept {}: {}", key, ec.message());
      co_return;
    }
    asio::co_spawn(env_.ex, pipeForward(hostId, target, std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> PortForwards::pipeForward(std::string hostId, std::string target,
                                                tcp::socket socket) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  net::TcpStream local(std::move(socket));
  auto info = co_await filesHostInfo(env_.channel, hostId);
  if (!info || !info->online) {
    sys::Log("forward: host {}: {}", hostId, info ? "host offline" : info.error().text);
    local.Close();
    co_return;
  }
  auto hostKey = co_await co::OnPool(pool_.get_executor(), [this, hostId, pub = info->pubKey] {
    return env_.pins->resolveHostKey(hostId, pub);
  });
  if (!hostKey) {
    sys::Log("forward: host key {}: {}", hostId, hostKey.error().text);
    local.Close();
    co_return;
  }
  AttachStep attach = [target](net::ByteStream& s, const std::string& token) {
    return forwardAttach(s, token, target);
  };
  auto d = co_await channelDial(env_.channel, hostId, info->token, *hostKey, attach, "");
  if (!d) {
    sys::Log("forward: dial {} -> {}: {}", hostId, target, d.error().text);
    local.Close();
    co_return;
  }
  sys::Log("forward: channel open host={} target={} direct={}", hostId, target, d->direct);
  net::ByteStream& channel = d->br->Inner();
  bool failed = false;
  auto closeBoth = [&] {
    failed = true;
    local.Close();
    if (d->hs->close) d->hs->close();
  };
  // Each way ends its far side's sending when its own side ends cleanly. A relay's WebSocket
  // cannot end one direction alone: the local client's end closes it (behind the bytes already
  // sent), and the host passes the end on to the service.
  auto up = [&]() -> asio::awaitable<void> {
    auto ec = co_await net::Copy(local, channel);
    if (ec == asio::error::eof) {
      if (d->direct) {
        channel.ShutdownSend();
      } else {
        channel.Close();
      }
    } else if (!failed) {
      closeBoth();
    }
  };
  auto down = [&]() -> asio::awaitable<void> {
    auto ec = co_await net::Copy(*d->br, local);
    if (ec == asio::error::eof) {
      local.ShutdownSend();
    } else if (!failed) {
      closeBoth();
    }
  };
  co_await (up() && down());
  local.Close();
  if (d->hs->close) {
    d->hs->close();
  } else {
    channel.Close();
  }
  if (d->hs->release) d->hs->release();
}

}  // namespace hv::desktop
