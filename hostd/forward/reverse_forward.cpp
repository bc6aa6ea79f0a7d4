#include "hostd/forward/reverse_forward.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "hostd/bridge/loopback_forward.h"
#include "hostd/forward/reverse_stream.h"
#include "internal/co/coro.h"
#include "internal/net/listen.h"
#include "internal/sys/log.h"

namespace hv::hostd {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
using co::kAwait;
using sys::TextError;

struct ReverseForwards::Forward {
  Forward(tcp::acceptor ln, std::string key, std::string peer, std::string target)
      : ln(std::move(ln)),
        stop(this->ln.get_executor(), asio::steady_timer::time_point::max()),
        key(std::move(key)),
        peer(std::move(peer)),
        target(std::move(target)) {}

  tcp::acceptor ln;
  bool isStopped = false;  // no new streams are opened once set
  asio::steady_timer stop;
  const std::string key, peer, target;
};

namespace {

struct CloseOnExit {
  net::ByteStream& stream;
  ~CloseOnExit() { stream.Close(); }
};

}  // namespace

bool loopbackListenAddress(std::string_view address) {
  std::string host, port;
  if (!loopbackTarget(address) || !net::SplitHostPort(address, &host, &port)) return false;
  return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

asio::awaitable<void> ReverseForwards::stopped(std::shared_ptr<Forward> f) {
  if (f->isStopped) co_return;
  co_await f->stop.async_wait(kAwait);  // cancelled by the stop
}

ReverseForwards::ReverseForwards(asio::any_io_executor ex, std::shared_ptr<PeerRegistry> peers)
    : ex_(std::move(ex)), peers_(std::move(peers)) {}

sys::TextResult<std::string> ReverseForwards::StartReverseForward(const std::string& peer,
                                                                  const std::string& listen,
                                                                  const std::string& target) {
  if (!peers_->lookupPeerConn(peer)) return TextError{fmt::format("peer {} not connected", peer)};
  const std::string address = listen.empty() ? "127.0.0.1:0" : listen;
  if (!loopbackListenAddress(address)) {
    return TextError{fmt::format("listen {}: not a loopback address", address)};
  }
  auto ln = net::Listen(ex_, address);
  if (!ln) return TextError{fmt::format("listen {}: {}", address, ln.error().message())};
  std::string key = net::EndpointText(ln->local_endpoint());
  auto f = std::make_shared<Forward>(std::move(*ln), key, peer, target);
  {
    std::lock_guard lock(mu_);
    if (!reverseForwards_.emplace(key, f).second) {
      return TextError{fmt::format("already forwarding {}", key)};  // f closes its listener
    }
  }
  sys::Log("reverse-forward: listening {} -> peer {} target {}", key, peer, target);
  asio::co_spawn(ex_, acceptLoop(f), asio::detached);
  return {boost::system::in_place_value, std::move(key)};
}

void ReverseForwards::StopReverseForward(std::string_view listen) {
  std::shared_ptr<Forward> f;
  {
    std::lock_guard lock(mu_);
    auto it = reverseForwards_.find(listen);
    if (it == reverseForwards_.end()) return;
    f = std::move(it->second);
    reverseForwards_.erase(it);
  }
  asio::dispatch(ex_, [f] {
    f->isStopped = true;
    f->stop.cancel();
    net::error_code ignored;
    f->ln.close(ignored);
    sys::Log("reverse-forward: stopped {}", f->key);
  });
}

std::vector<std::string> ReverseForwards::Listening() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [key, f] : reverseForwards_) out.push_back(key);
  return out;
}

asio::awaitable<void> ReverseForwards::acceptLoop(std::shared_ptr<Forward> f) {
  auto self = shared_from_this();
  for (;;) {
    auto [ec, socket] = co_await f->ln.async_accept(kAwait);
    if (ec) co_return;
    asio::co_spawn(ex_, pipeReverse(f, std::make_unique<net::TcpStream>(std::move(socket))),
                   asio::detached);
  }
}

asio::awaitable<void> ReverseForwards::pipeReverse(std::shared_ptr<Forward> f,
                                                   std::unique_ptr<net::TcpStream> local) {
  auto self = shared_from_this();
  CloseOnExit close{*local};
  auto conn = peers_->lookupPeerConn(f->peer);
  if (!conn) {
    sys::Log("reverse-forward: peer {} gone", f->peer);
    co_return;
  }
  auto opened = co_await (OpenReverseForward(conn, f->target) || stopped(f));
  if (opened.index() == 1) {
    sys::Log("reverse-forward: open {} -> {} FAILED: {}", f->peer, f->target, "forward stopped");
    co_return;
  }
  auto& stream = std::get<0>(opened);
  if (!stream) {
    sys::Log("reverse-forward: open {} -> {} FAILED: {}", f->peer, f->target, stream.error().text);
    co_return;
  }
  sys::Log("reverse-forward: piping {} <-> peer {} target {}", local->LocalAddress(), f->peer,
           f->target);
  co_await pipeHalfClosing(*local, **stream);
}

asio::awaitable<void> pipeHalfClosing(net::ByteStream& a, net::ByteStream& b) {
  auto oneWay = [](net::ByteStream& from, net::ByteStream& to) -> asio::awaitable<void> {
    auto ended = co_await net::Copy(from, to);
    if (ended == asio::error::eof) {
      to.ShutdownSend();
      co_return;
    }
    from.Close();
    to.Close();
  };
  co_await (oneWay(a, b) && oneWay(b, a));
  a.Close();
  b.Close();
}

}  // namespace hv::hostd
