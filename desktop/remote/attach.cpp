#include "desktop/remote/attach.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/json/parse.hpp>

#include "desktop/page_errors.h"
#include "internal/co/sync.h"
#include "internal/ipc/ipc.h"
#include "internal/jsonw/indent.h"
#include "internal/jsonw/jsonw.h"

namespace hv::desktop::remote {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace asio::experimental::awaitable_operators;

namespace {

std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::uint16_t clampU16(int v) {
  return static_cast<std::uint16_t>(std::clamp(v, 0, 65535));
}

// The link of a stream that carries daemon frames after the attach reply.
class streamLink final : public rlink {
 public:
  streamLink(std::unique_ptr<HostStream> hs, std::unique_ptr<net::BufferedStream> in, bool direct,
             Beside beside)
      : rlink(hs->stream().Executor(), direct, hs->e2e()),
        hs_(std::move(hs)),
        in_(std::move(in)),
        writeMu_(executor()),
        beside_(std::move(beside)) {}

  asio::awaitable<TextResult<void>> write(std::string bytes) override {
    co_return co_await frame(ipc::FrameData, bytes);
  }
  asio::awaitable<TextResult<void>> resize(int cols, int rows) override {
    co_return co_await frame(ipc::FrameResize, ipc::ResizePayload(clampU16(cols), clampU16(rows)));
  }
  void close() override {
    asio::post(executor(), [self = shared_from_this(), this] {
      if (hs_->close) hs_->close();
    });
  }
  void start(LinkSink sink) override {
    asio::co_spawn(executor(),
                   read(std::static_pointer_cast<streamLink>(shared_from_this()), std::move(sink)),
                   asio::detached);
  }

 private:
  asio::awaitable<TextResult<void>> frame(std::uint8_t type, std::string_view payload) {
    auto guard = co_await writeMu_.Lock();
    const auto ec = co_await ipc::WriteFrame(hs_->stream(), type, payload);
    if (ec) co_return TextError{ec.message()};
    co_return TextResult<void>();
  }

  static asio::awaitable<void> read(std::shared_ptr<streamLink> self, LinkSink sink) {
    if (self->beside_) {
      co_await (self->frames(sink) || self->beside_());
    } else {
      co_await self->frames(sink);
    }
    if (self->hs_->close) self->hs_->close();
    if (self->hs_->release) self->hs_->release();
    self->markDone();
  }

  asio::awaitable<void> frames(const LinkSink& sink) {
    for (;;) {
      auto f = co_await ipc::ReadFrame(*in_);
      if (!f) co_return;
      switch (f->type) {
        case ipc::FrameData:
          sink.onData(f->payload);
          if (sink.credit) co_await sink.credit();
          break;
        case ipc::FrameExit:
          exited = true;
          co_return;
        case ipc::FrameKicked:
          kicked = true;
          co_return;
        case ipc::FrameEvent:
          sink.onEvent(std::move(f->payload));
          break;
        default:
          break;
      }
    }
  }

  std::unique_ptr<HostStream> hs_;
  std::unique_ptr<net::BufferedStream> in_;  // reads hs_'s stream; holds what followed the reply
  co::AsyncMutex writeMu_;                   // frames go out whole
  Beside beside_;
};

}  // namespace

AttachRecord attachRecordOf(remoteSession& s) {
  auto [cols, rows] = s.size();
  return {.token = s.host.token,
          .session = s.sid(),
          .shell = s.shell,
          .target = s.target,
          .proxy = s.proxy,
          .config = s.config,
          .cols = cols,
          .rows = rows};
}

TextResult<std::string> configValue(std::string_view config) {
  if (config.empty()) return {boost::system::in_place_value, "null"};
  boost::system::error_code ec;
  (void)json::parse(config, ec);
  if (ec) return TextError{"attach: config is not JSON: " + ec.message()};
  return {boost::system::in_place_value, jsonw::CompactJSON(config)};
}

TextResult<std::string> attachLine(const AttachRecord& r) {
  auto config = configValue(r.config);
  if (!config) return config.error();
  std::string line;
  jsonw::Writer w(line);
  w.BeginObject()
      .Field("cols", r.cols)
      .Key("config")
      .Raw(*config)
      .Field("events", true)
      .Field("proxy", r.proxy)
      .Field("rows", r.rows)
      .Field("session", r.session)
      .Field("shell", r.shell)
      .Field("target", r.target)
      .Field("token", r.token)
      .EndObject();
  line.push_back('\n');
  return {boost::system::in_place_value, std::move(line)};
}

AttachReply parseAttachReply(std::string_view line) {
  boost::system::error_code ec;
  json::value v = json::parse(trimSpace(line), ec);
  if (ec || !v.is_object()) return {};
  AttachReply r;
  for (auto [key, field] : {std::pair{"type", &r.type}, {"id", &r.id}, {"error", &r.error}}) {
    const json::value* m = v.get_object().if_contains(key);
    if (!m || m->is_null()) continue;
    if (!m->is_string()) return {};
    *field = std::string(m->get_string());
  }
  return r;
}

asio::awaitable<DialOutcome> attachAndRun(std::unique_ptr<HostStream> hs,
                                          const AttachRecord& record, bool direct, Beside beside) {
  auto line = attachLine(record);
  if (!line) co_return DialOutcome{.error = line.error().text};
  const auto wrote = co_await hs->stream().WriteAll(asio::buffer(*line));
  if (wrote) co_return DialOutcome{.error = wrote.message()};
  auto in = std::make_unique<net::BufferedStream>(hs->stream());
  auto replyLine = co_await in->ReadLine(kMaxReplyLine);
  if (!replyLine) co_return DialOutcome{.error = replyLine.error().message()};
  AttachReply reply = parseAttachReply(*replyLine);
  if (reply.type == "gone") co_return DialOutcome{.gone = true, .error = kSessionGone};
  if (!reply.error.empty() || reply.id.empty()) {
    co_return DialOutcome{.error = "attach rejected: " + reply.error};
  }
  auto link = makeLink<streamLink>(std::move(hs), std::move(in), direct, std::move(beside));
  co_return DialOutcome{.link = std::move(link), .id = reply.id};
}

}  // namespace hv::desktop::remote
