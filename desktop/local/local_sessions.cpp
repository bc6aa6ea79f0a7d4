#include "desktop/local/local_sessions.h"

#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "desktop/coalescer.h"
#include "desktop/flow/input_queue.h"
#include "desktop/flow/output_credit.h"
#include "desktop/page_errors.h"
#include "internal/co/coro.h"
#include "internal/ipc/attach.h"
#include "internal/ipc/client.h"
#include "internal/ipc/ipc.h"
#include "internal/sessmeta/sessmeta.h"
#include "internal/sys/base64.h"
#include "internal/sys/log.h"

namespace hv::desktop {

namespace asio = boost::asio;
namespace json = boost::json;

// The daemon connection, shared by the session's reader and its input writer.
struct daemonConn {
  std::unique_ptr<net::TcpStream> stream;
  std::unique_ptr<net::BufferedStream> in;
};

struct LocalSessions::live {
  std::shared_ptr<daemonConn> conn;
  std::shared_ptr<outCoalescer> out;
  std::shared_ptr<OutputCredit> credit;
  std::shared_ptr<InputQueue> input;
};

namespace {

constexpr std::string_view kDefaultDaemon = "127.0.0.1:28079";

std::string daemonAddress() {
  const char* env = std::getenv("HARVELIN_SESSIOND");
  return env && *env ? env : std::string(kDefaultDaemon);
}

std::string unreachable(const std::string& addr, const std::string& cause) {
  return fmt::format("sessiond unreachable ({}): {}", addr, cause);
}

// Writes the queued input of one connection; the end item closes it.
InputQueue::Write connectionWriter(std::shared_ptr<daemonConn> c, Timings t) {
  return [c, t](InputItem item) -> asio::awaitable<InputQueue::Written> {
    if (item.kind == InputItem::Kind::end) {
      c->stream->Close();
      co_return InputQueue::Written{.error = "session closed", .fatal = true};
    }
    const bool data = item.kind == InputItem::Kind::input;
    const std::string payload = data ? std::move(item.bytes)
                                     : ipc::ResizePayload(static_cast<std::uint16_t>(item.cols),
                                                          static_cast<std::uint16_t>(item.rows));
    auto wrote = co_await co::WithTimeout(
        ipc::WriteFrame(*c->stream, data ? ipc::FrameData : ipc::FrameResize, payload), t.write);
    if (wrote && !*wrote) co_return InputQueue::Written{};
    // A frame may be half written: the connection is of no further use, and its reader ends.
    c->stream->Close();
    co_return InputQueue::Written{.error = wrote ? wrote->message() : "i/o timeout", .fatal = true};
  };
}

}  // namespace

LocalSessions::LocalSessions(LocalEnv env) : env_(std::move(env)) {}

LocalSessions::~LocalSessions() {
  std::lock_guard lock(mu_);
  for (auto& [id, s] : sessions_) {
    s->input->close();
    s->credit->close();
    asio::post(env_.ex, [c = s->conn] { c->stream->Close(); });
  }
  sessions_.clear();
}

std::shared_ptr<LocalSessions::live> LocalSessions::find(const std::string& sid) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(sid);
  return it == sessions_.end() ? nullptr : it->second;
}

void LocalSessions::drop(const std::string& sid, const std::shared_ptr<live>& s) {
  std::lock_guard lock(mu_);
  // A later Open of the same id may have put its own entry there.
  if (auto it = sessions_.find(sid); it != sessions_.end() && it->second == s) sessions_.erase(it);
}

std::string LocalSessions::knownIDs() {
  std::lock_guard lock(mu_);
  std::string out = "[";
  for (const auto& [id, s] : sessions_) {
    if (out.size() > 1) out += ' ';
    out += id;
  }
  return out + "]";
}

TextResult<json::value> LocalSessions::List() {
  std::string token = env_.token();
  if (token.empty()) return TextError{"no connect token"};
  const std::string addr = daemonAddress();
  auto call = co::BlockOn(
      env_.ex, ipc::CallDaemon(addr, {.op = "list", .token = token},
                               {.connect = env_.timings.dial, .reply = env_.timings.reply}));
  if (call.conn) asio::post(env_.ex, [c = std::shared_ptr(std::move(call.conn))] { c->Close(); });
  if (call.failure == ipc::Call::Failure::dial) return TextError{unreachable(addr, call.error)};
  if (!call.reply) return TextError{call.error};
  if (!call.reply->ok) return TextError{call.reply->error};
  json::array list;
  for (const auto& s : call.reply->sessions) {
    list.push_back(json::object{{"id", s.id},
                                {"shell", s.shell},
                                {"attached", s.attached},
                                {"ageSecs", s.ageSecs},
                                {"idleSecs", s.idleSecs}});
  }
  return json::value(std::move(list));
}

TextResult<std::string> LocalSessions::Open(std::string sid, std::string shell,
                                            std::string configJSON, std::int64_t cols,
                                            std::int64_t rows) {
  sys::Log("OpenSession attach id={:?} shell={:?} {}x{}", sid, shell, cols, rows);
  return co::BlockOn(env_.ex, open(std::move(sid), std::move(shell), std::move(configJSON),
                                   static_cast<int>(cols), static_cast<int>(rows)));
}

asio::awaitable<TextResult<std::string>> LocalSessions::open(std::string sid, std::string shell,
                                                             std::string configJSON, int cols,
                                                             int rows) {
  ipc::AttachEnv env{.token = env_.token(),
                     .sessiondAddr = daemonAddress(),
                     .pool = disk_.get_executor(),
                     .timings = {.connect = env_.timings.dial, .reply = env_.timings.reply}};
  if (env.token.empty()) {
    sys::Log("OpenSession: no connect token");
    co_return TextError{"no connect token"};
  }
  ipc::AttachRequest req{.id = sid, .shell = shell, .cols = cols, .rows = rows, .events = true};
  if (sid.empty()) {
    req.config = sessmeta::DecodeConfig(configJSON);
    if (req.config.shell.empty()) req.config.shell = shell;
  }
  ipc::Attached a = co_await ipc::AttachOrRerun(env, std::move(req));
  using Status = ipc::Attached::Status;
  switch (a.status) {
    case Status::unavailable:
      sys::Log("OpenSession dial failed: {}", a.error);
      co_return TextError{unreachable(env.sessiondAddr, a.error)};
    case Status::writeFailed:
      sys::Log("OpenSession write failed: {}", a.error);
      co_return TextError{a.error};
    case Status::refused:
      if (!a.error.empty()) {
        sys::Log("OpenSession read failed: {}", a.error);
        co_return TextError{a.error};
      }
      if (a.reply.gone) {
        sys::Log("OpenSession refused id={:?}: session gone", sid);
        co_return TextError{kSessionGone};
      }
      sys::Log("OpenSession rejected id={:?}: {}", sid, a.reply.error);
      co_return TextError{a.reply.error};
    case Status::attached:
      break;
  }
  const std::string id = a.reply.id;
  if (a.rerunOf) sys::Log("OpenSession rerun: old gone -> new sid={:?}", id);

  auto s = std::make_shared<live>();
  s->conn = std::make_shared<daemonConn>();
  s->conn->stream = std::move(a.conn);
  s->conn->in = std::move(a.in);
  s->out = outCoalescer::Make(
      id, [emit = env_.emit](const std::string& name, std::string b64) { emit(name, b64); },
      [ex = env_.ex](std::chrono::milliseconds delay, std::function<void()> fire) {
        auto timer = std::make_shared<asio::steady_timer>(ex, delay);
        timer->async_wait([timer, fire = std::move(fire)](boost::system::error_code ec) {
          if (!ec) fire();
        });
      },
      env_.timings.coalesce);
  s->credit = OutputCredit::Make(env_.ex);
  s->input = InputQueue::Make(env_.ex, connectionWriter(s->conn, env_.timings));
  {
    std::lock_guard lock(mu_);
    sessions_[id] = s;
  }
  sys::Log("OpenSession ok id={:?} -> sid={:?}", a.rerunOf ? "" : sid, id);
  asio::co_spawn(env_.ex, read(id, s), asio::detached);
  co_return id;
}

// Frames: 1 output, 3 exit, 4 kicked, 5 a session event; a read error counts as an exit. The
// connection's first frame ends its replay: the replay itself when it is output, else there was
// none.
asio::awaitable<void> LocalSessions::read(std::string id, std::shared_ptr<live> s) {
  std::string ending = "term:exit:";
  bool replaying = true;
  auto replayed = [&] {
    if (!std::exchange(replaying, false)) return;
    s->out->flush();
    env_.emit("term:live:" + id, "");
  };
  for (;;) {
    auto frame = co_await ipc::ReadFrame(*s->conn->in);
    if (!frame || frame->type == ipc::FrameExit) break;
    if (frame->type == ipc::FrameData) {
      s->out->push(frame->payload);
      replayed();
      s->credit->sent(frame->payload.size());
      co_await s->credit->wait();
    } else if (frame->type == ipc::FrameKicked) {
      ending = "term:kicked:";
      break;
    } else if (frame->type == ipc::FrameEvent) {
      replayed();
      s->out->flush();
      env_.emit("term:event:" + id, std::move(frame->payload));
    }
  }
  s->out->flush();
  // Gone before the page hears of it: its next call on the session gets "no such session".
  drop(id, s);
  s->input->close();
  s->conn->stream->Close();
  env_.emit(ending + id, "");
}

TextResult<void> LocalSessions::SendInput(const std::string& sid, const std::string& base64) {
  auto s = find(sid);
  if (!s) {
    sys::Log("SendInput: no such local session sid={:?} (known={})", sid, knownIDs());
    return TextError{"no such session"};
  }
  auto bytes = sys::DecodeBase64(base64);
  if (!bytes) return bytes.error();
  return s->input->input(std::move(*bytes));
}

TextResult<void> LocalSessions::Resize(const std::string& sid, std::int64_t cols,
                                       std::int64_t rows) {
  auto s = find(sid);
  if (!s) {
    sys::Log("Resize: no such local session sid={:?} (known={})", sid, knownIDs());
    return TextError{"no such session"};
  }
  return s->input->resize(static_cast<int>(cols), static_cast<int>(rows));
}

void LocalSessions::Close(const std::string& sid) {
  std::shared_ptr<live> s;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(sid);
    if (it == sessions_.end()) return;
    s = it->second;
    sessions_.erase(it);
  }
  // The daemon detaches once the input already queued is written; the reader then ends.
  s->input->end();
  s->credit->close();
}

bool LocalSessions::Ack(const std::string& sid, std::int64_t bytes) {
  auto s = find(sid);
  if (!s) return false;
  s->credit->acked(bytes);
  return true;
}

}  // namespace hv::desktop
