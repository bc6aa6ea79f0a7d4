#include "tests/fakes/stun/stun_server.h"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "internal/co/coro.h"
#include "internal/net/udp.h"
#include "internal/stun/stun.h"

namespace hv::fakes {

using asio::ip::udp;
using net::error_code;

struct StunServer::State {
  State(udp::socket s, udp::socket o) : socket(std::move(s)), other(std::move(o)) {}
  udp::socket socket;
  udp::socket other;  // the wrong-port mode answers from here
  StunMode mode = StunMode::normal;
  std::optional<std::string> answer;
  int received = 0;
};

std::optional<StunMode> ParseStunMode(std::string_view word) {
  if (word == "normal") return StunMode::normal;
  if (word == "silent") return StunMode::silent;
  if (word == "wrong-port") return StunMode::wrongPort;
  if (word == "malformed") return StunMode::malformed;
  return std::nullopt;
}

namespace {

asio::awaitable<void> serve(std::shared_ptr<StunServer::State> st) {
  using co::kAwait;
  std::array<char, 1500> buf;
  for (;;) {
    udp::endpoint from;
    auto [ec, n] = co_await st->socket.async_receive_from(asio::buffer(buf), from, kAwait);
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
    if (ec) continue;
    ++st->received;
    if (std::string_view(buf.data(), n) != stun::kQuery) continue;
    std::string reply;
    switch (st->mode) {
      case StunMode::silent:
        continue;
      case StunMode::malformed:
        reply = stun::kQuery;
        break;
      case StunMode::normal:
      case StunMode::wrongPort:
        reply =
            std::string(stun::kAnswerPrefix) + st->answer.value_or(net::EndpointText(from)) + "\n";
        break;
    }
    auto& out = st->mode == StunMode::wrongPort ? st->other : st->socket;
    error_code ignored;
    out.send_to(asio::buffer(reply), from, 0, ignored);
  }
}

}  // namespace

net::Result<std::unique_ptr<StunServer>> StunServer::Start(asio::any_io_executor ex,
                                                           const udp::endpoint& listen,
                                                           StunMode mode,
                                                           std::optional<std::string> answer) {
  error_code ec;
  udp::socket s(ex), o(ex);
  s.open(listen.protocol(), ec);
  if (!ec) s.bind(listen, ec);
  if (!ec) o.open(listen.protocol(), ec);
  if (!ec) o.bind({listen.address(), 0}, ec);
  if (ec) return ec;
  auto ep = s.local_endpoint(ec);
  if (ec) return ec;
  auto st = std::make_shared<State>(std::move(s), std::move(o));
  st->mode = mode;
  st->answer = std::move(answer);
  asio::co_spawn(ex, serve(st), asio::detached);
  return std::unique_ptr<StunServer>(new StunServer(st, ep));
}

int StunServer::Received() const {
  return state_->received;
}

StunServer::~StunServer() {
  error_code ignored;
  state_->socket.close(ignored);
  state_->other.close(ignored);
}

}  // namespace hv::fakes
