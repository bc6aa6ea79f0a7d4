#include "internal/telemetry/telemetry.h"
#include "internal/co/coro.h"

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>

#include "internal/jsonw/jsonw.h"
#include "internal/net/http_client.h"
#include "internal/sys/file.h"
#include "internal/sys/paths.h"

namespace hv::telemetry {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

using co::kAwait;

struct Event {
  std::string e;
  std::int64_t ts = 0;
  json::object p;
  std::uint64_t seq = 0;  // order of recording, not sent
};

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Any JSON value the way Go encodes a decoded interface value: object keys sorted.
void writeValue(jsonw::Writer& w, const json::value& v) {
  switch (v.kind()) {
    case json::kind::object: {
      const auto& obj = v.get_object();
      std::vector<const json::key_value_pair*> members;
      for (const auto& kv : obj) members.push_back(&kv);
      std::sort(members.begin(), members.end(),
                [](auto* a, auto* b) { return a->key() < b->key(); });
      w.BeginObject();
      for (const auto* kv : members) {
        w.Key(kv->key());
        writeValue(w, kv->value());
      }
      w.EndObject();
      break;
    }
    case json::kind::array:
      w.BeginArray();
      for (const auto& item : v.get_array()) writeValue(w, item);
      w.EndArray();
      break;
    case json::kind::string:
      w.String(v.get_string());
      break;
    case json::kind::int64:
      w.Int(v.get_int64());
      break;
    case json::kind::uint64:
      w.Uint(v.get_uint64());
      break;
    case json::kind::double_:
      w.Float(v.get_double());
      break;
    case json::kind::bool_:
      w.Bool(v.get_bool());
      break;
    case json::kind::null:
      w.Null();
      break;
  }
}

template <typename It>
void writeEvents(jsonw::Writer& w, It begin, It end) {
  w.BeginArray();
  for (auto it = begin; it != end; ++it) {
    w.BeginObject().Field("e", it->e).Field("ts", it->ts);
    if (!it->p.empty()) {
      w.Key("p");
      writeValue(w, it->p);
    }
    w.EndObject();
  }
  w.EndArray();
}

// A spill file: a JSON list of {e, ts, p}. Anything else decodes as nothing.
std::deque<Event> decodeEvents(std::string_view data) {
  boost::system::error_code ec;
  json::value v = json::parse(data, ec);
  std::deque<Event> out;
  if (ec || !v.is_array()) return {};
  for (const auto& item : v.get_array()) {
    const auto* obj = item.if_object();
    if (!obj) return {};
    Event ev;
    if (const auto* e = obj->if_contains("e"); e && !e->is_null()) {
      if (!e->is_string()) return {};
      ev.e = e->get_string();
    }
    if (const auto* ts = obj->if_contains("ts"); ts && !ts->is_null()) {
      if (!ts->is_int64()) return {};
      ev.ts = ts->get_int64();
    }
    if (const auto* p = obj->if_contains("p"); p && !p->is_null()) {
      if (!p->is_object()) return {};
      ev.p = p->get_object();
    }
    out.push_back(std::move(ev));
  }
  return out;
}

}  // namespace

struct Telemetry::State {
  std::mutex mu;  // guards the fields up to `ex`
  std::deque<Event> q;
  Settings cfg;
  std::string deviceID, userID, osVersion, lang;
  std::function<bool()> enabled;
  std::string spillPath;
  bool started = false;
  std::uint64_t nextSeq = 1;
  asio::any_io_executor ex;

  // Used on the executor only. The flusher is the one task that sends; requests to it coalesce,
  // so at most one flush is ever pending behind the running one.
  asio::steady_timer* wake = nullptr;
  bool kicked = false;
  std::uint64_t requested = 0, done = 0;
  std::vector<std::pair<std::uint64_t, asio::steady_timer*>> waiters;

  bool allowedLocked() const { return !enabled || enabled(); }
  void trimLocked() {
    while (q.size() > kMaxQueued) q.pop_front();
  }
  void saveLocked() const;
  std::string batchBodyLocked(std::size_t n) const;
};

void Telemetry::State::saveLocked() const {
  if (spillPath.empty()) return;
  if (q.empty()) {
    ::unlink(spillPath.c_str());
    return;
  }
  std::string data;
  jsonw::Writer w(data);
  writeEvents(w, q.begin(), q.end());
  (void)sys::WriteFileAtomic(spillPath, data, 0600);
}

std::string Telemetry::State::batchBodyLocked(std::size_t n) const {
  std::string body;
  jsonw::Writer w(body);
  w.BeginObject()
      .Field("build", cfg.build)
      .Field("channel", "organic")
      .Field("device_id", deviceID)
      .Key("events");
  writeEvents(w, q.begin(), q.begin() + static_cast<std::ptrdiff_t>(n));
  w.Field("lang", lang)
      .Field("os", sys::kOS)
      .Field("os_version", osVersion)
      .Field("platform", cfg.platform)
      .Field("user_id", userID)
      .EndObject();
  return body;
}

namespace {

using StatePtr = std::shared_ptr<Telemetry::State>;

void kick(const StatePtr& st) {
  st->kicked = true;
  if (st->wake) st->wake->cancel();
}

// One POST of a batch; true when it counts as delivered.
asio::awaitable<bool> postBatch(const Settings& cfg, std::string body) {
  auto url = boost::urls::parse_absolute_uri(cfg.collectorURL);
  if (!url || (url->scheme_id() != boost::urls::scheme::http &&
               url->scheme_id() != boost::urls::scheme::https)) {
    co_return true;  // a request that cannot be made: the events are dropped
  }
  net::HttpRequest req{boost::beast::http::verb::post, cfg.collectorURL, {}, std::move(body)};
  req.headers = {{"Content-Type", "application/json"},
                 {"X-HV-Key", cfg.key},
                 {"User-Agent", "harvelin/" + cfg.platform}};
  net::HttpClient client(cfg.postTimeout, cfg.tls);
  auto resp = co_await client.Do(std::move(req), 64 << 10);
  if (!resp) co_return false;
  if (resp->status == 400 || resp->status == 403) co_return true;
  co_return resp->status >= 200 && resp->status <= 299;
}

asio::awaitable<void> flushOnce(StatePtr st) {
  for (;;) {
    Settings cfg;
    std::string body;
    std::uint64_t lastSeq = 0;
    {
      std::lock_guard lock(st->mu);
      if (st->q.empty() || !st->allowedLocked()) co_return;
      std::size_t n = std::min(st->q.size(), kBatchSize);
      body = st->batchBodyLocked(n);
      lastSeq = st->q[n - 1].seq;
      cfg = st->cfg;
    }
    bool delivered = co_await postBatch(cfg, std::move(body));
    std::lock_guard lock(st->mu);
    if (!delivered) {
      st->saveLocked();
      co_return;
    }
    // By sequence, not count: events trimmed from the front meanwhile were not in this batch's
    // place any more.
    while (!st->q.empty() && st->q.front().seq <= lastSeq) st->q.pop_front();
    st->saveLocked();
    if (st->q.empty()) co_return;
  }
}

asio::awaitable<void> flusher(StatePtr st, std::chrono::steady_clock::duration interval) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  struct Registration {
    Telemetry::State& st;
    ~Registration() { st.wake = nullptr; }
  } reg{*st};
  st->wake = &timer;
  for (;;) {
    if (!st->kicked) {
      timer.expires_after(interval);
      co_await timer.async_wait(kAwait);
    }
    st->kicked = false;
    std::uint64_t target = st->requested;
    co_await flushOnce(st);
    st->done = target;
    for (auto& [gen, waiter] : st->waiters) {
      if (gen <= st->done) waiter->cancel();
    }
  }
}

}  // namespace

Telemetry::Telemetry() : st_(std::make_shared<State>()) {}

void Telemetry::Init(asio::any_io_executor ex, Settings settings) {
  {
    std::lock_guard lock(st_->mu);
    if (st_->started) return;
    st_->started = true;
    st_->cfg = std::move(settings);
    st_->ex = ex;
    if (!st_->cfg.spillFolder.empty()) {
      st_->spillPath = st_->cfg.spillFolder + "/" + st_->cfg.spillFile;
      if (auto data = sys::ReadOwnedFile(st_->spillPath)) {
        st_->q = decodeEvents(*data);
        for (auto& ev : st_->q) ev.seq = st_->nextSeq++;
        st_->trimLocked();
      }
    }
  }
  asio::co_spawn(ex, flusher(st_, st_->cfg.flushInterval), asio::detached);
}

void Telemetry::SetDeviceID(std::string id) {
  std::lock_guard lock(st_->mu);
  st_->deviceID = std::move(id);
}

void Telemetry::SetUserID(std::string id) {
  std::lock_guard lock(st_->mu);
  st_->userID = std::move(id);
}

void Telemetry::SetEnabled(std::function<bool()> enabled) {
  std::lock_guard lock(st_->mu);
  st_->enabled = std::move(enabled);
}

void Telemetry::Track(std::string_view name, json::object properties) {
  if (name.empty()) return;
  asio::any_io_executor ex;
  {
    std::lock_guard lock(st_->mu);
    if (!st_->started || !st_->allowedLocked()) return;
    st_->q.push_back({std::string(name), nowMillis(), std::move(properties), st_->nextSeq++});
    st_->trimLocked();
    if (st_->q.size() < kBatchSize) return;
    ex = st_->ex;
  }
  asio::post(ex, [st = st_] { kick(st); });
}

asio::awaitable<void> Telemetry::Flush() {
  {
    std::lock_guard lock(st_->mu);
    if (!st_->started) co_return;
  }
  StatePtr st = st_;
  const std::uint64_t gen = ++st->requested;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  st->waiters.emplace_back(gen, &timer);
  struct Registration {
    State& st;
    asio::steady_timer* timer;
    ~Registration() {
      std::erase_if(st.waiters, [this](const auto& w) { return w.second == timer; });
    }
  } reg{*st, &timer};
  kick(st);
  while (st->done < gen) {
    timer.expires_at(asio::steady_timer::time_point::max());
    co_await timer.async_wait(kAwait);
  }
}

asio::awaitable<void> Telemetry::Close() {
  co_await Flush();
  std::lock_guard lock(st_->mu);
  st_->saveLocked();
}

Telemetry& Default() {
  // Never destroyed: the flush task may outlive static destruction.
  static Telemetry* instance = new Telemetry();
  return *instance;
}

void Init(asio::any_io_executor ex, Settings settings) {
  Default().Init(ex, std::move(settings));
}
void SetDeviceID(std::string id) {
  Default().SetDeviceID(std::move(id));
}
void SetUserID(std::string id) {
  Default().SetUserID(std::move(id));
}
void SetEnabled(std::function<bool()> enabled) {
  Default().SetEnabled(std::move(enabled));
}
void Track(std::string_view name, json::object properties) {
  Default().Track(name, std::move(properties));
}
asio::awaitable<void> Close() {
  return Default().Close();
}

}  // namespace hv::telemetry
