#include "tests/fakes/controld/fake_signaling.h"

#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "internal/co/coro.h"

namespace hv::fakes {

namespace asio = boost::asio;
namespace json = boost::json;

struct FakeSignaling::Socket {
  std::shared_ptr<net::WsConn> conn;
  bool dropped = false;
};

struct FakeSignaling::Impl {
  struct Pending {
    explicit Pending(asio::any_io_executor ex) : done(std::move(ex)) {}
    co::Waker done;
    std::optional<SignalAnswer> answer;
  };

  asio::any_io_executor ex;

  mutable std::mutex mu;  // what tests read and set from their own thread
  mutable std::condition_variable cv;
  std::map<std::string, int> connects;
  std::map<std::string, int> live;
  std::map<std::string, std::vector<net::WsMessage>> received;
  bool stopReading = false;

  // On the server's thread only. The coroutines own the sockets and the waiting requests, so that
  // they go with the server's io_context, before anything here.
  std::map<std::string, std::vector<std::weak_ptr<Socket>>> sockets;  // oldest first
  std::map<std::string, std::weak_ptr<Pending>> pending;              // by reqId
  std::uint64_t nextReq = 1;

  std::shared_ptr<Socket> newest(const std::string& hostID) {
    auto it = sockets.find(hostID);
    if (it == sockets.end() || it->second.empty()) return nullptr;
    return it->second.back().lock();
  }

  void forget(const std::string& hostID, const Socket* s) {
    std::erase_if(sockets[hostID],
                  [s](const auto& w) { return w.lock().get() == s || w.expired(); });
    std::lock_guard lock(mu);
    --live[hostID];
    cv.notify_all();
  }

  void noteAnswer(const std::string& text) {
    boost::system::error_code ec;
    json::value v = json::parse(text, ec);
    const json::object* o = ec ? nullptr : v.if_object();
    if (!o) return;
    const json::value* type = o->if_contains("type");
    const json::value* reqId = o->if_contains("reqId");
    if (!type || !reqId || !type->is_string() || type->get_string() != "answer" ||
        !reqId->is_string()) {
      return;
    }
    auto it = pending.find(std::string(reqId->get_string()));
    auto p = it == pending.end() ? nullptr : it->second.lock();
    if (!p) return;
    const json::value* payload = o->if_contains("payload");
    p->answer = SignalAnswer{text, payload ? *payload : json::value()};
    p->done.Wake();
  }

  asio::awaitable<void> serve(std::shared_ptr<net::WsConn> conn, Request req) {
    const std::string hostID = req.Query("hostId");
    auto s = std::make_shared<Socket>();
    s->conn = std::move(conn);
    sockets[hostID].push_back(s);
    bool park;
    {
      std::lock_guard lock(mu);
      ++connects[hostID];
      ++live[hostID];
      park = stopReading;
    }
    cv.notify_all();
    if (park) {
      // Never read, so pings stay unanswered, until the socket is dropped.
      asio::steady_timer t(ex);
      while (!s->dropped) {
        t.expires_after(std::chrono::milliseconds(20));
        co_await t.async_wait(co::kAwait);
      }
    } else {
      for (;;) {
        auto m = co_await s->conn->Read();
        if (!m) break;
        {
          std::lock_guard lock(mu);
          received[hostID].push_back(*m);
        }
        cv.notify_all();
        if (m->type == net::WsType::text) noteAnswer(m->data);
      }
    }
    s->conn->CloseNow();
    forget(hostID, s.get());
  }
};

FakeSignaling::FakeSignaling(FakeHttpServer& http,
                             std::function<std::optional<Reply>(const Request&)> admit)
    : impl_(std::make_unique<Impl>()) {
  impl_->ex = http.Executor();
  http.RouteWs("/signal/host",
               WsRoute{.admit = std::move(admit),
                       .serve = [impl = impl_.get()](std::shared_ptr<net::WsConn> c, Request r) {
                         return impl->serve(std::move(c), std::move(r));
                       }});
}

FakeSignaling::~FakeSignaling() = default;

asio::awaitable<std::optional<SignalAnswer>> FakeSignaling::CallAsync(
    std::string hostID, std::string type, std::string payload, std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  auto s = d.newest(hostID);
  if (!s) co_return std::nullopt;
  const std::string reqId = std::to_string(d.nextReq++);
  std::string text = "{\"type\":" + json::serialize(json::string(type)) +
                     ",\"reqId\":" + json::serialize(json::string(reqId));
  if (!payload.empty()) text += ",\"payload\":" + payload;
  text += "}";
  auto p = std::make_shared<Impl::Pending>(d.ex);
  d.pending[reqId] = p;
  struct Forget {
    Impl& d;
    const std::string& id;
    ~Forget() { d.pending.erase(id); }
  } forget{d, reqId};
  const net::error_code ec = co_await s->conn->Write(net::WsType::text, text);
  if (ec) co_return std::nullopt;
  auto answered = [&]() -> asio::awaitable<void> {
    bool waiting = !p->answer;
    while (waiting) waiting = co_await p->done.Wait() && !p->answer;
  };
  co_await co::WithTimeout(answered(), timeout);
  co_return std::move(p->answer);
}

std::optional<SignalAnswer> FakeSignaling::Call(const std::string& hostID, std::string_view type,
                                                std::string_view payload,
                                                std::chrono::milliseconds timeout) {
  // Named: GCC 12 destroys temporaries passed to coroutines twice.
  std::string t(type), p(payload);
  return asio::co_spawn(impl_->ex, CallAsync(hostID, std::move(t), std::move(p), timeout),
                        asio::use_future)
      .get();
}

bool FakeSignaling::SendRaw(const std::string& hostID, net::WsMessage m) {
  auto send = [](Impl* d, std::string host, net::WsMessage m) -> asio::awaitable<bool> {
    auto s = d->newest(host);
    if (!s) co_return false;
    const net::error_code ec = co_await s->conn->Write(m.type, m.data);
    co_return !ec;
  };
  return asio::co_spawn(impl_->ex, send(impl_.get(), hostID, std::move(m)), asio::use_future).get();
}

void FakeSignaling::Drop(const std::string& hostID) {
  asio::post(impl_->ex, [d = impl_.get(), hostID] {
    for (const auto& w : d->sockets[hostID]) {
      if (auto s = w.lock()) {
        s->dropped = true;
        s->conn->CloseNow();
      }
    }
  });
}

void FakeSignaling::StopReading(bool stop) {
  std::lock_guard lock(impl_->mu);
  impl_->stopReading = stop;
}

int FakeSignaling::Live(const std::string& hostID) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->live.find(hostID);
  return it == impl_->live.end() ? 0 : it->second;
}

bool FakeSignaling::WaitLive(const std::string& hostID, int count,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] {
    auto it = impl_->live.find(hostID);
    return (it == impl_->live.end() ? 0 : it->second) == count;
  });
}

int FakeSignaling::Connects(const std::string& hostID) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->connects.find(hostID);
  return it == impl_->connects.end() ? 0 : it->second;
}

std::vector<net::WsMessage> FakeSignaling::Received(const std::string& hostID) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->received.find(hostID);
  return it == impl_->received.end() ? std::vector<net::WsMessage>{} : it->second;
}

}  // namespace hv::fakes
