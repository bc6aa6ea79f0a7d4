#include "desktop/files/file_conn.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/json/parse.hpp>

#include "internal/co/coro.h"
#include "internal/files/wire.h"
#include "internal/ipc/ipc.h"
#include "internal/jsonw/jsonw.h"

namespace hv::desktop {

namespace asio = boost::asio;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

// The fields of a host record that the client reads; `valid` is false for text that is not a
// JSON object with a numeric id.
struct HostRecord {
  bool valid = false;
  std::uint32_t id = 0;
  FileMeta meta;
  bool ok = false;
  std::string error;
  std::int64_t n = 0;
};

std::int64_t intOf(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (!v) return 0;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64())
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v->get_uint64(), INT64_MAX));
  if (v->is_double()) return static_cast<std::int64_t>(v->get_double());
  return 0;
}

HostRecord decodeRecord(std::string_view payload) {
  HostRecord r;
  boost::system::error_code ec;
  json::value v = json::parse(payload, ec);
  if (ec || !v.is_object()) return r;
  const json::object& o = v.get_object();
  const json::value* id = o.if_contains("id");
  if (!id || !(id->is_int64() || id->is_uint64())) return r;
  const std::int64_t idv = intOf(o, "id");
  if (idv < 0 || idv > UINT32_MAX) return r;
  r.valid = true;
  r.id = static_cast<std::uint32_t>(idv);
  r.meta.size = intOf(o, "size");
  r.meta.mtime = intOf(o, "mtime");
  if (const json::value* m = o.if_contains("mime"); m && m->is_string())
    r.meta.mime = m->get_string();
  if (const json::value* k = o.if_contains("ok"); k && k->is_bool()) r.ok = k->get_bool();
  if (const json::value* e = o.if_contains("error"); e && e->is_string()) r.error = e->get_string();
  r.n = intOf(o, "n");
  return r;
}

std::string opIdBytes(std::uint32_t id) {
  const auto b = files::encodeOpId(id);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace

std::string readRequest(std::uint32_t id, std::string_view root, std::string_view rel,
                        std::int64_t offset) {
  std::string out;
  jsonw::Writer(out)
      .BeginObject()
      .Field("op", "read")
      .Field("id", std::int64_t{id})
      .Field("root", root)
      .Field("rel", rel)
      .Field("offset", offset)
      .Field("window", FileConn::kWindow)
      .EndObject();
  return out;
}

std::string writeRequest(std::uint32_t id, std::string_view root, std::string_view rel,
                         std::string_view name, std::int64_t size, bool overwrite) {
  std::string out;
  jsonw::Writer(out)
      .BeginObject()
      .Field("op", "write")
      .Field("id", std::int64_t{id})
      .Field("root", root)
      .Field("rel", rel)
      .Field("name", name)
      .Field("size", size)
      .Field("overwrite", overwrite)
      .Field("window", FileConn::kWindow)
      .EndObject();
  return out;
}

std::string creditRequest(std::uint32_t id, std::int64_t n) {
  std::string out;
  jsonw::Writer(out)
      .BeginObject()
      .Field("op", "credit")
      .Field("id", std::int64_t{id})
      .Field("n", n)
      .EndObject();
  return out;
}

std::string cancelRequest(std::uint32_t id) {
  std::string out;
  jsonw::Writer(out).BeginObject().Field("op", "cancel").Field("id", std::int64_t{id}).EndObject();
  return out;
}

void FileCancelState::arm(std::shared_ptr<FileConn> c, std::uint32_t id) {
  bool now = false;
  {
    std::lock_guard lock(mu_);
    c_ = c;
    id_ = id;
    now = canceled_;
  }
  if (now) c->postCancel(id);
}

void FileCancelState::disarm() {
  std::lock_guard lock(mu_);
  c_.reset();
}

void FileCancelState::cancel() {
  std::shared_ptr<FileConn> c;
  std::uint32_t id = 0;
  {
    std::lock_guard lock(mu_);
    canceled_ = true;
    c = c_;
    id = id_;
  }
  if (c) c->postCancel(id);
}

bool FileCancelState::isCanceled() {
  std::lock_guard lock(mu_);
  return canceled_;
}

std::shared_ptr<FileConn> FileConn::Make(std::string key, std::string mode,
                                         std::unique_ptr<remote::HostStream> hs,
                                         std::unique_ptr<net::BufferedStream> br,
                                         Clock::duration idle,
                                         std::function<void(FileConn*)> onShutdown) {
  std::shared_ptr<FileConn> c(new FileConn(std::move(key), std::move(mode), std::move(hs),
                                           std::move(br), idle, std::move(onShutdown)));
  c->idleAt_ = Clock::now() + idle;
  asio::co_spawn(
      c->ex_, [c]() { return c->idleLoop(); }, asio::detached);
  return c;
}

FileConn::FileConn(std::string key, std::string mode, std::unique_ptr<remote::HostStream> hs,
                   std::unique_ptr<net::BufferedStream> br, Clock::duration idle,
                   std::function<void(FileConn*)> onShutdown)
    : key_(std::move(key)),
      mode_(std::move(mode)),
      ex_(br->Executor()),
      hs_(std::move(hs)),
      br_(std::move(br)),
      idle_(idle),
      onShutdown_(std::move(onShutdown)),
      wmu_(ex_),
      opMu_(ex_),
      idleTimer_(ex_) {}

// The transport goes on the executor that serves it; the reader first, as it refers to it.
FileConn::~FileConn() {
  asio::post(ex_, [hs = std::move(hs_), br = std::move(br_)]() mutable { br.reset(); });
}

bool FileConn::isDead() {
  std::lock_guard lock(mu_);
  return dead_;
}

void FileConn::shutdown() {
  auto self = shared_from_this();
  {
    std::lock_guard lock(mu_);
    if (dead_) return;
    dead_ = true;
  }
  if (onShutdown_) onShutdown_(this);
  asio::post(ex_, [self] {
    self->idleTimer_.cancel();
    self->closeTransport();
  });
}

void FileConn::closeTransport() {
  if (hs_->close) {
    hs_->close();
  } else {
    hs_->stream().Close();
  }
  if (hs_->release) hs_->release();
}

void FileConn::touch() {
  idleAt_ = Clock::now() + idle_;
}

asio::awaitable<void> FileConn::idleLoop() {
  auto self = shared_from_this();
  for (;;) {
    idleTimer_.expires_at(idleAt_);
    (void)co_await idleTimer_.async_wait(co::kAwait);
    if (isDead()) co_return;
    if (Clock::now() >= idleAt_) {
      shutdown();
      co_return;
    }
  }
}

asio::awaitable<TextResult<void>> FileConn::sendReq(std::string json) {
  auto guard = co_await wmu_.Lock();
  auto ec = co_await ipc::WriteFrame(br_->Inner(), files::FrameRequest, json);
  if (ec) co_return TextError{ec.message()};
  co_return TextResult<void>();
}

asio::awaitable<TextResult<void>> FileConn::sendData(std::string_view payload) {
  auto guard = co_await wmu_.Lock();
  auto ec = co_await ipc::WriteFrame(br_->Inner(), files::FrameData, payload);
  if (ec) co_return TextError{ec.message()};
  co_return TextResult<void>();
}

void FileConn::postCancel(std::uint32_t id) {
  auto self = shared_from_this();
  asio::co_spawn(
      ex_,
      [self, id]() -> asio::awaitable<void> {
        if (self->isDead()) co_return;
        auto sent = co_await self->sendReq(cancelRequest(id));
        if (!sent) self->shutdown();
      },
      asio::detached);
}

asio::awaitable<TextResult<std::uint32_t>> FileConn::start(
    const std::shared_ptr<FileCancelState>& cancel,
    const std::function<std::string(std::uint32_t)>& request) {
  std::uint32_t id = 0;
  {
    std::lock_guard lock(mu_);
    id = ++nextID_;
    if (dead_) co_return TextError{"channel closed"};
  }
  touch();
  auto sent = co_await sendReq(request(id));
  if (!sent) {
    shutdown();
    co_return sent.error();
  }
  // Armed once the host knows the op: a cancel made before goes out right behind the request.
  if (cancel) cancel->arm(shared_from_this(), id);
  co_return id;
}

namespace {

struct Disarm {
  std::shared_ptr<FileCancelState> s;
  ~Disarm() {
    if (s) s->disarm();
  }
};

}  // namespace

asio::awaitable<TextResult<std::string>> FileConn::runRead(
    std::string root, std::string rel, std::int64_t offset, OnMeta onMeta, FileSink sink,
    std::shared_ptr<FileCancelState> cancel) {
  auto self = shared_from_this();
  auto op = co_await opMu_.Lock();
  Disarm disarm{cancel};
  auto started =
      co_await start(cancel, [&](std::uint32_t id) { return readRequest(id, root, rel, offset); });
  if (!started) co_return started.error();
  const std::uint32_t id = *started;

  std::optional<std::string> sinkError;
  int frames = 0;
  for (;;) {
    auto f = co_await ipc::ReadFrame(*br_, kMaxPayload);
    if (!f) {
      shutdown();
      co_return TextError{f.error().message()};
    }
    touch();
    if (f->type == files::FrameData) {
      if (f->payload.size() < files::kOpIdBytes || files::decodeOpId(f->payload) != id) continue;
      if (sink && !sinkError) {
        FileChunk chunk{std::move(f->payload)};
        auto took = co_await sink(chunk);
        if (!took) {
          sinkError = took.error().text;
          auto sent = co_await sendReq(cancelRequest(id));
          if (!sent) {
            shutdown();
            co_return sent.error();
          }
        }
      }
      if (++frames == kCreditEvery) {
        frames = 0;
        auto sent = co_await sendReq(creditRequest(id, kCreditEvery));
        if (!sent) {
          shutdown();
          co_return sent.error();
        }
      }
      continue;
    }
    if (f->type != files::FrameMeta && f->type != files::FrameEnd) continue;
    HostRecord r = decodeRecord(f->payload);
    if (!r.valid || r.id != id) continue;
    if (f->type == files::FrameMeta) {
      if (onMeta) onMeta(r.meta);
      continue;
    }
    if (sinkError) co_return hostText("local: " + *sinkError);
    co_return hostText(r.ok ? std::string() : r.error);
  }
}

asio::awaitable<TextResult<std::string>> FileConn::runWrite(std::shared_ptr<FileCancelState> cancel,
                                                            std::string root, std::string rel,
                                                            std::string name, std::int64_t size,
                                                            bool overwrite, FileSource source,
                                                            OnSent onSent) {
  auto self = shared_from_this();
  auto op = co_await opMu_.Lock();
  Disarm disarm{cancel};
  auto started = co_await start(
      cancel, [&](std::uint32_t id) { return writeRequest(id, root, rel, name, size, overwrite); });
  if (!started) co_return started.error();
  const std::uint32_t id = *started;

  std::string buf = opIdBytes(id);
  buf.resize(files::kOpIdBytes + kChunk);
  bool accepted = false;
  bool sourceDone = false;  // failed or ended early: nothing more is read or sent
  std::int64_t sent = 0;
  std::int64_t credit = 0;
  for (;;) {
    while (accepted && credit > 0 && sent < size && !sourceDone &&
           !(cancel && cancel->isCanceled())) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::int64_t>(size - sent, kChunk));
      SourceRead got = co_await source(buf.data() + files::kOpIdBytes, want);
      got.n = std::min(got.n, want);
      if (got.n > 0) {
        auto out = co_await sendData(std::string_view(buf).substr(0, files::kOpIdBytes + got.n));
        if (!out) {
          shutdown();
          co_return out.error();
        }
        touch();
        if (onSent) onSent(got.n);
        --credit;
        sent += static_cast<std::int64_t>(got.n);
      }
      if (got.failed || got.n < want) {
        sourceDone = true;
        auto out = co_await sendReq(cancelRequest(id));
        if (!out) {
          shutdown();
          co_return out.error();
        }
      }
    }
    auto f = co_await ipc::ReadFrame(*br_, kMaxPayload);
    if (!f) {
      shutdown();
      co_return TextError{f.error().message()};
    }
    touch();
    if (f->type != files::FrameMeta && f->type != files::FrameEnd &&
        f->type != files::FrameCredit) {
      continue;
    }
    HostRecord r = decodeRecord(f->payload);
    if (!r.valid || r.id != id) continue;
    if (f->type == files::FrameMeta) {
      if (r.ok) accepted = true;
    } else if (f->type == files::FrameEnd) {
      co_return hostText(r.ok ? std::string() : r.error);
    } else {
      credit = std::min<std::int64_t>(credit + std::clamp<std::int64_t>(r.n, 1, 128), 1 << 20);
    }
  }
}

}  // namespace hv::desktop
