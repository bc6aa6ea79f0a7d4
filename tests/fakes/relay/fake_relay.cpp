#include "tests/fakes/relay/fake_relay.h"

#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <tuple>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/json/serialize.hpp>

#include "internal/co/coro.h"
#include "internal/co/sync.h"
#include "internal/net/listen.h"
#include "internal/net/query.h"
#include "internal/net/transport.h"

namespace hv::fakes {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace asio::experimental::awaitable_operators;
using co::kAwait;
using tcp = asio::ip::tcp;

std::string randomPair() {
  static std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string p;
  for (int i = 0; i < 16; ++i) p.push_back(kHex[rng() % 16]);
  return p;
}

std::string unescapePath(std::string_view s) {
  auto decoded = net::ParseQuery("p=" + std::string(s));
  return decoded.empty() ? std::string(s) : decoded.front().second;
}

}  // namespace

struct FakeRelay::Impl {
  // A client waiting for, or joined to, its data socket.
  struct Pairing {
    std::string id;
    std::shared_ptr<net::WsConn> client;
    std::shared_ptr<net::WsConn> data;  // null until joined
    std::deque<net::WsMessage> pending;
    std::optional<Closed> clientEnd;  // the client ended before the join
    co::Waker joined;
    explicit Pairing(asio::any_io_executor ex) : joined(ex) {}
  };

  Options options;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex mu;  // guards what tests read and set from their own thread
  std::map<std::string, std::string> secrets;
  std::function<bool(const std::string&, const std::string&)> anyCheck;
  bool acceptAny = false;
  int refuse = 0;
  bool stopReading = false;
  std::deque<std::string> forcedPairs;
  std::vector<Upgrade> upgrades;
  std::vector<Message> messages;
  std::vector<Closed> closes;
  int livePairs = 0;

  // Touched on the fake's thread only.
  std::map<std::string, std::shared_ptr<net::WsConn>> control;
  std::map<std::string, std::shared_ptr<Pairing>> pairings;

  template <typename F>
  auto locked(F f) const {
    std::lock_guard lock(mu);
    return f();
  }

  void record(Message m) {
    locked([&] { messages.push_back(std::move(m)); });
  }
  void recordClose(Closed c) {
    locked([&] { closes.push_back(std::move(c)); });
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kAwait);
      if (ec) co_return;
      asio::co_spawn(io, serve(this, std::move(socket)), asio::detached);
    }
  }

  static asio::awaitable<void> serve(Impl* self, tcp::socket socket) {
    net::Transport conn(std::move(socket));
    beast::flat_buffer buffer;
    http::request<http::empty_body> req;
    auto [ec, n] = co_await http::async_read(conn, buffer, req, kAwait);
    if (ec) co_return;
    std::string target(req.target());
    std::size_t q = target.find('?');
    Upgrade up{target.substr(0, q), q == std::string::npos ? "" : target.substr(q + 1)};
    up.status = self->admit(up);
    self->locked([&] { self->upgrades.push_back(up); });
    if (up.status != 101) {
      http::response<http::string_body> res{static_cast<http::status>(up.status), 11};
      res.body() = "refused\n";
      res.prepare_payload();
      co_await http::async_write(conn, res, kAwait);
      co_return;
    }
    auto ws = co_await net::AcceptWs(std::move(conn), req);
    if (!ws) co_return;
    std::shared_ptr<net::WsConn> c = std::move(*ws);
    c->SetReadLimit(net::WsConn::kClientReadLimit);
    auto params = net::ParseQuery(up.rawQuery);
    if (up.path == "/agent") {
      co_await self->serveControl(net::QueryValue(params, "host"), c);
    } else if (up.path == "/data") {
      co_await self->serveData(net::QueryValue(params, "pair"), c);
    } else {
      co_await self->serveClient(unescapePath(up.path.substr(3, up.path.size() - 6)), up.rawQuery,
                                 c);
    }
  }

  // 101 when the upgrade may go ahead, else the status of its refusal.
  int admit(const Upgrade& up) {
    if (locked([&] { return refuse > 0 ? refuse-- : 0; })) return 503;
    auto params = net::ParseQuery(up.rawQuery);
    if (up.path == "/agent") {
      std::string host = net::QueryValue(params, "host");
      std::string secret = net::QueryValue(params, "secret");
      auto [any, check, known] = locked([&] {
        auto it = secrets.find(host);
        return std::tuple(acceptAny, anyCheck, it != secrets.end() && it->second == secret);
      });
      bool ok = known || (any && (!check || check(host, secret)));
      return ok && !host.empty() ? 101 : 401;
    }
    if (up.path == "/data") {
      return pairings.contains(net::QueryValue(params, "pair")) ? 101 : 404;
    }
    if (up.path.starts_with("/h/") && up.path.ends_with("/ws") && up.path.size() > 6) {
      return control.contains(unescapePath(up.path.substr(3, up.path.size() - 6))) ? 101 : 404;
    }
    return 404;
  }

  asio::awaitable<void> serveControl(std::string host, std::shared_ptr<net::WsConn> c) {
    if (auto old = control[host]) old->CloseNow();
    control[host] = c;
    if (locked([&] { return stopReading; })) {
      // Never read, so pings stay unanswered, until the socket is replaced or dropped.
      while (control[host] == c) {
        asio::steady_timer t(io, std::chrono::milliseconds(20));
        co_await t.async_wait(kAwait);
      }
    } else {
      for (;;) {
        auto m = co_await c->Read();
        if (!m) break;
      }
    }
    if (control[host] == c) control.erase(host);
  }

  asio::awaitable<void> serveClient(std::string host, std::string rawQuery,
                                    std::shared_ptr<net::WsConn> c) {
    std::string id = locked([&] {
      if (forcedPairs.empty()) return randomPair();
      std::string p = forcedPairs.front();
      forcedPairs.pop_front();
      return p;
    });
    auto p = std::make_shared<Pairing>(io.get_executor());
    p->id = id;
    p->client = c;
    pairings[id] = p;
    auto ctl = control.find(host);
    if (ctl == control.end()) {
      c->CloseNow();
      co_return;
    }
    boost::json::object open{{"type", "open"}, {"pair", id}, {"query", rawQuery}};
    (void)co_await ctl->second->Write(net::WsType::text, boost::json::serialize(open));
    // Bounds the wait for the data socket; once it joined, the pump alone decides.
    auto timeout = [&]() -> asio::awaitable<void> {
      asio::steady_timer t(io, options.joinTimeout);
      co_await t.async_wait(kAwait);
      if (!p->data) {
        (void)co_await c->Close(1011, "no host");
        co_return;
      }
      t.expires_at(asio::steady_timer::time_point::max());
      co_await t.async_wait(kAwait);
    };
    co_await (pump(p, From::client) || timeout());
    pairings.erase(id);
  }

  // Reads the client: buffered until the join, then passed to the data socket.
  asio::awaitable<void> pump(std::shared_ptr<Pairing> p, From from) {
    net::WsConn& src = from == From::client ? *p->client : *p->data;
    for (;;) {
      auto m = co_await src.Read();
      if (!m) {
        Closed end{p->id, from, m.error() != beast::websocket::error::closed, src.CloseCode(),
                   src.CloseReason()};
        recordClose(end);
        net::WsConn* dst = from == From::client ? p->data.get() : p->client.get();
        if (!dst) {
          p->clientEnd = end;
          while (!p->data) {
            const bool woken = co_await p->joined.Wait();
            if (!woken) break;
          }
          co_return;
        }
        co_await passEnd(end, *dst);
        co_return;
      }
      if (options.recordMessages) record({p->id, from, *m});
      net::WsConn* dst = from == From::client ? p->data.get() : p->client.get();
      if (!dst) {
        p->pending.push_back(std::move(*m));
        continue;
      }
      auto ec = co_await dst->Write(m->type, m->data);
      if (ec) {
        src.CloseNow();
        co_return;
      }
    }
  }

  static asio::awaitable<void> passEnd(const Closed& end, net::WsConn& to) {
    if (end.abrupt) {
      to.CloseNow();
    } else {
      co_await to.Close(end.code == 1005 ? 1000 : end.code, end.reason);
    }
  }

  asio::awaitable<void> serveData(std::string id, std::shared_ptr<net::WsConn> c) {
    auto it = pairings.find(id);
    if (it == pairings.end() || it->second->data) {
      c->CloseNow();
      co_return;
    }
    std::shared_ptr<Pairing> p = it->second;
    while (!p->pending.empty()) {
      net::WsMessage m = std::move(p->pending.front());
      p->pending.pop_front();
      auto ec = co_await c->Write(m.type, m.data);
      if (ec) break;
    }
    p->data = c;
    locked([&] { ++livePairs; });
    p->joined.Wake();
    if (p->clientEnd) {
      co_await passEnd(*p->clientEnd, *c);
    } else {
      co_await pump(p, From::host);
    }
    locked([&] { --livePairs; });
  }
};

FakeRelay::FakeRelay(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  auto listener = net::Listen(impl_->io.get_executor(), options.address);
  if (!listener) throw std::runtime_error("fake relay: " + listener.error().message());
  if (!listener->local_endpoint().address().is_loopback()) {
    throw std::invalid_argument("fake servers listen on loopback only");
  }
  impl_->acceptor = std::move(*listener);
  asio::co_spawn(impl_->io, impl_->acceptLoop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

FakeRelay::~FakeRelay() {
  impl_->io.stop();
  impl_->thread.join();
}

std::string FakeRelay::URL() const {
  return "ws://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

void FakeRelay::Accept(const std::string& hostID, const std::string& secret) {
  impl_->locked([&] { impl_->secrets[hostID] = secret; });
}

void FakeRelay::AcceptAny(std::function<bool(const std::string&, const std::string&)> check) {
  impl_->locked([&] {
    impl_->acceptAny = true;
    impl_->anyCheck = std::move(check);
  });
}

void FakeRelay::RefuseNext(int n) {
  impl_->locked([&] { impl_->refuse = n; });
}

void FakeRelay::ForcePairs(std::vector<std::string> pairs) {
  impl_->locked([&] { impl_->forcedPairs.assign(pairs.begin(), pairs.end()); });
}

void FakeRelay::StopReading(bool stop) {
  impl_->locked([&] { impl_->stopReading = stop; });
}

void FakeRelay::DropControl(bool dataToo) {
  asio::post(impl_->io, [impl = impl_.get(), dataToo] {
    for (auto& [host, c] : impl->control) c->CloseNow();
    impl->control.clear();
    if (!dataToo) return;
    for (auto& [id, p] : impl->pairings) {
      if (p->data) p->data->CloseNow();
    }
  });
}

bool FakeRelay::Inject(const std::string& hostID, net::WsMessage m) {
  std::promise<bool> sent;
  asio::co_spawn(
      impl_->io,
      [&]() -> asio::awaitable<void> {
        auto it = impl_->control.find(hostID);
        if (it == impl_->control.end()) co_return sent.set_value(false);
        auto c = it->second;
        sent.set_value(!co_await c->Write(m.type, m.data));
      },
      asio::detached);
  return sent.get_future().get();
}

bool FakeRelay::HasControl(const std::string& hostID) const {
  std::promise<bool> has;
  asio::post(impl_->io, [&] { has.set_value(impl_->control.contains(hostID)); });
  return has.get_future().get();
}

bool FakeRelay::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<FakeRelay::Upgrade> FakeRelay::Upgrades() const {
  return impl_->locked([&] { return impl_->upgrades; });
}
std::vector<FakeRelay::Message> FakeRelay::Messages() const {
  return impl_->locked([&] { return impl_->messages; });
}
std::vector<FakeRelay::Closed> FakeRelay::Closes() const {
  return impl_->locked([&] { return impl_->closes; });
}
int FakeRelay::LivePairs() const {
  return impl_->locked([&] { return impl_->livePairs; });
}

}  // namespace hv::fakes
