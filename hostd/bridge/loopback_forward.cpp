#include "hostd/bridge/loopback_forward.h"

#include <charconv>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/co/coro.h"
#include "internal/co/sync.h"
#include "internal/jsonw/go_json.h"
#include "internal/net/http_client.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
using co::kAwait;

bool isLocalhost(std::string_view host) {
  return jsonw::equalFoldASCII(host, "localhost");
}

}  // namespace

bool loopbackTarget(std::string_view target) {
  std::string host, port;
  if (!net::SplitHostPort(target, &host, &port) || port.empty()) return false;
  if (isLocalhost(host)) return true;
  // A zone ("::1%lo") is no plain address.
  return host.find('%') == std::string::npos && net::IsLoopbackHost(host);
}

asio::awaitable<net::Result<std::unique_ptr<net::TcpStream>>> dialLoopback(
    std::string target, std::chrono::steady_clock::duration limit) {
  std::string host, portText;
  if (!net::SplitHostPort(target, &host, &portText))
    co_return make_error_code(asio::error::invalid_argument);
  unsigned short port = 0;
  auto [end, perr] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (perr != std::errc() || end != portText.data() + portText.size()) {
    co_return make_error_code(asio::error::invalid_argument);
  }
  std::vector<tcp::endpoint> tries;
  if (isLocalhost(host)) {
    tries = {{asio::ip::address_v4::loopback(), port}, {asio::ip::address_v6::loopback(), port}};
  } else {
    net::error_code ec;
    auto addr = asio::ip::make_address(host, ec);
    if (ec) co_return ec;
    tries = {{addr, port}};
  }
  auto ex = co_await asio::this_coro::executor;
  tcp::socket socket(ex);
  auto connect = [&]() -> asio::awaitable<net::error_code> {
    net::error_code last = asio::error::host_unreachable;
    for (const auto& ep : tries) {
      socket = tcp::socket(ex);
      auto [ec] = co_await socket.async_connect(ep, kAwait);
      if (!ec) co_return ec;
      last = ec;
    }
    co_return last;
  };
  auto done = co_await co::WithTimeout(connect(), limit);
  if (!done) co_return make_error_code(asio::error::timed_out);
  if (*done) co_return *done;
  co_return std::make_unique<net::TcpStream>(std::move(socket));
}

asio::awaitable<void> runForward(net::BufferedStream& in, net::ByteStream& out,
                                 net::TcpStream& target) {
  co::Waker downDone(co_await asio::this_coro::executor);
  bool down = false;
  // When the target's side ends, the client's stream is closed in its own way (a WebSocket's
  // close handshake behind the last bytes, a QUIC stream's FIN), which also ends the read of the
  // client below; cancelling that read instead would drop the socket.
  auto downstream = [&]() -> asio::awaitable<void> {
    (void)co_await net::Copy(target, out);
    down = true;
    downDone.Wake();
    out.Close();
  };
  auto upstream = [&]() -> asio::awaitable<void> {
    auto ended = co_await net::Copy(in, target);
    if (ended != asio::error::eof) {
      target.Close();
      co_return;
    }
    target.ShutdownSend();
    while (!down) co_await downDone.Wait();  // the reply goes on
  };
  co_await (downstream() && upstream());
}

}  // namespace hv::hostd
