#include "bench/remote/delay_proxy.h"

#include <deque>
#include <future>
#include <map>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "internal/co/coro.h"

namespace hv::bench {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;
using co::kAwait;
using Clock = std::chrono::steady_clock;

namespace {

// Runs `close` on `ex` and waits for it: sockets are only touched on their executor.
template <typename F>
void onExecutor(asio::any_io_executor ex, F close) {
  std::promise<void> done;
  asio::post(ex, [&] {
    close();
    done.set_value();
  });
  done.get_future().wait();
}

std::string text(const asio::ip::address& a, unsigned short port) {
  return a.to_string() + ":" + std::to_string(port);
}

// Sends `data` to `to` on `socket` once `at` has come.
asio::awaitable<void> sendLater(std::shared_ptr<udp::socket> socket, udp::endpoint to,
                                std::string data, Clock::time_point at) {
  asio::steady_timer t(socket->get_executor(), at);
  co_await t.async_wait(kAwait);
  co_await socket->async_send_to(asio::buffer(data), to, kAwait);
}

}  // namespace

struct TcpDelay::State : std::enable_shared_from_this<TcpDelay::State> {
  State(asio::any_io_executor ex, tcp::endpoint target, std::chrono::milliseconds delay)
      : ex(ex),
        target(target),
        delay(delay),
        acceptor(ex, {asio::ip::make_address("127.0.0.1"), 0}) {}

  asio::any_io_executor ex;
  tcp::endpoint target;
  std::chrono::milliseconds delay;
  tcp::acceptor acceptor;
  std::vector<std::weak_ptr<tcp::socket>> sockets;

  asio::awaitable<void> accept() {
    auto self = shared_from_this();
    for (;;) {
      auto [ec, s] = co_await acceptor.async_accept(kAwait);
      if (ec) co_return;
      auto client = std::make_shared<tcp::socket>(std::move(s));
      auto server = std::make_shared<tcp::socket>(ex);
      sockets.push_back(client);
      sockets.push_back(server);
      asio::co_spawn(ex, join(client, server), asio::detached);
    }
  }
  asio::awaitable<void> join(std::shared_ptr<tcp::socket> client,
                             std::shared_ptr<tcp::socket> server) {
    auto self = shared_from_this();
    auto [ec] = co_await server->async_connect(target, kAwait);
    if (ec) co_return;
    co_await (pump(client, server) && pump(server, client));
  }
  // Everything read from `from` goes to `to` `delay` later, in order; the end passes on too.
  asio::awaitable<void> pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
    std::deque<std::pair<Clock::time_point, std::string>> queue;
    bool ended = false;
    co::Waker more(ex);
    auto reader = [&]() -> asio::awaitable<void> {
      std::string buf(64 * 1024, '\0');
      for (;;) {
        auto [ec, n] = co_await from->async_read_some(asio::buffer(buf), kAwait);
        if (ec) break;
        queue.emplace_back(Clock::now() + delay, buf.substr(0, n));
        more.Wake();
      }
      ended = true;
      more.Wake();
    };
    auto writer = [&]() -> asio::awaitable<void> {
      asio::steady_timer t(ex);
      for (;;) {
        while (queue.empty() && !ended) co_await more.Wait();
        if (queue.empty()) break;
        auto [at, data] = std::move(queue.front());
        queue.pop_front();
        t.expires_at(at);
        co_await t.async_wait(kAwait);
        auto [ec, n] = co_await asio::async_write(*to, asio::buffer(data), kAwait);
        if (ec) break;
      }
      boost::system::error_code ignored;
      to->shutdown(tcp::socket::shutdown_send, ignored);
    };
    co_await (reader() && writer());
  }
};

TcpDelay::TcpDelay(asio::any_io_executor ex, tcp::endpoint target, std::chrono::milliseconds delay)
    : st_(std::make_shared<State>(ex, target, delay)) {
  asio::co_spawn(ex, st_->accept(), asio::detached);
}

TcpDelay::~TcpDelay() {
  onExecutor(st_->ex, [st = st_] {
    boost::system::error_code ignored;
    st->acceptor.close(ignored);
    for (auto& w : st->sockets) {
      if (auto s = w.lock()) s->close(ignored);
    }
  });
}

std::string TcpDelay::Address() const {
  auto ep = st_->acceptor.local_endpoint();
  return text(ep.address(), ep.port());
}

struct UdpDelay::State : std::enable_shared_from_this<UdpDelay::State> {
  State(asio::any_io_executor ex, udp::endpoint target, std::chrono::milliseconds delay)
      : ex(ex),
        target(target),
        delay(delay),
        front(std::make_shared<udp::socket>(
            ex, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0))) {}

  asio::any_io_executor ex;
  udp::endpoint target;
  std::chrono::milliseconds delay;
  std::shared_ptr<udp::socket> front;
  std::map<udp::endpoint, std::shared_ptr<udp::socket>> back;  // by client address

  asio::awaitable<void> clients() {
    auto self = shared_from_this();
    std::string buf(65536, '\0');
    for (;;) {
      udp::endpoint from;
      auto [ec, n] = co_await front->async_receive_from(asio::buffer(buf), from, kAwait);
      if (ec) co_return;
      auto& toTarget = back[from];
      if (!toTarget) {
        toTarget = std::make_shared<udp::socket>(
            ex, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        asio::co_spawn(ex, answers(toTarget, from), asio::detached);
      }
      asio::co_spawn(ex, sendLater(toTarget, target, buf.substr(0, n), Clock::now() + delay),
                     asio::detached);
    }
  }
  asio::awaitable<void> answers(std::shared_ptr<udp::socket> toTarget, udp::endpoint client) {
    auto self = shared_from_this();
    std::string buf(65536, '\0');
    for (;;) {
      udp::endpoint from;
      auto [ec, n] = co_await toTarget->async_receive_from(asio::buffer(buf), from, kAwait);
      if (ec) co_return;
      asio::co_spawn(ex, sendLater(front, client, buf.substr(0, n), Clock::now() + delay),
                     asio::detached);
    }
  }
};

UdpDelay::UdpDelay(asio::any_io_executor ex, udp::endpoint target, std::chrono::milliseconds delay)
    : st_(std::make_shared<State>(ex, target, delay)) {
  asio::co_spawn(ex, st_->clients(), asio::detached);
}

UdpDelay::~UdpDelay() {
  onExecutor(st_->ex, [st = st_] {
    boost::system::error_code ignored;
    st->front->close(ignored);
    for (auto& [client, s] : st->back) s->close(ignored);
  });
}

std::string UdpDelay::Address() const {
  auto ep = st_->front->local_endpoint();
  return text(ep.address(), ep.port());
}

}  // namespace hv::bench
