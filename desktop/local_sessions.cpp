// Local sessions: one daemon connection per open session, kept by its reader on the network
// thread. The page's calls run on call threads: they do the disk work there (launch scripts, the
// saved configurations) and wait for the network steps, which run on the network thread.
#include <cstdlib>
#include <future>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "desktop/app.h"
#include "desktop/coalescer.h"
#include "internal/co/coro.h"
#include "internal/ipc/client.h"
#include "internal/ipc/ipc.h"
#include "internal/localtoken/localtoken.h"
#include "internal/net/asio_stream.h"
#include "internal/sessmeta/sessmeta.h"
#include "internal/shells/shells.h"
#include "internal/sys/base64.h"
#include "internal/sys/log.h"

namespace hv::desktop {

namespace asio = boost::asio;
namespace json = boost::json;
using net::error_code;

struct daemonConn {
  explicit daemonConn(std::unique_ptr<net::TcpStream> s)
      : stream(std::move(s)), in(*stream), writeMu(stream->Executor()) {}
  std::unique_ptr<net::TcpStream> stream;
  net::BufferedStream in;  // 4 KiB reads are the buffer's own business
  co::AsyncMutex writeMu;  // frames of one connection never interleave
};

struct liveSession {
  std::shared_ptr<daemonConn> conn;
  std::shared_ptr<outCoalescer> out;
};

namespace {

constexpr std::string_view kDefaultDaemon = "127.0.0.1:28079";

std::string daemonAddress() {
  const char* env = std::getenv("HARVELIN_SESSIOND");
  return env && *env ? env : std::string(kDefaultDaemon);
}

asio::awaitable<TextResult<std::shared_ptr<daemonConn>>> dialSessiond(
    std::string addr, std::chrono::steady_clock::duration limit) {
  auto unreachable = [&](std::string_view cause) {
    return TextError{fmt::format("sessiond unreachable ({}): {}", addr, cause)};
  };
  auto dialed = co_await ipc::DialDaemon(addr, limit);
  if (!dialed && dialed.error() == asio::error::timed_out) co_return unreachable("i/o timeout");
  if (!dialed && dialed.error() == ipc::ClientErrc::foreign_listener) {
    co_return unreachable("the listener belongs to another user");
  }
  if (!dialed) co_return unreachable(dialed.error().message());
  co_return std::make_shared<daemonConn>(std::move(*dialed));
}

struct exchanged {
  std::string writeError;  // the request could not be written
  std::string readError;   // no reply could be read
  ipc::Response reply;
};

// Writes the request line and reads the reply line, each within its time.
asio::awaitable<exchanged> exchange(std::shared_ptr<daemonConn> c, ipc::Request req, Timings t) {
  exchanged out;
  auto wrote = co_await co::WithTimeout(ipc::WriteJSONLine(*c->stream, req), t.write);
  if (!wrote || *wrote) {
    out.writeError = wrote ? wrote->message() : "i/o timeout";
    co_return out;
  }
  auto reply = co_await co::WithTimeout(ipc::ReadJSONLine<ipc::Response>(c->in), t.reply);
  if (!reply) {
    out.readError = "i/o timeout";
  } else if (!*reply) {
    out.readError = reply->error() == asio::error::eof ? "EOF" : reply->error().message();
  } else {
    out.reply = std::move(**reply);
  }
  co_return out;
}

void closeOnNet(asio::io_context& io, std::shared_ptr<daemonConn> c) {
  if (c) asio::post(io, [c] { c->stream->Close(); });
}

// The launch fields of `config` in an attach request; the configuration keeps the resolved
// start folder.
void applyLaunch(sessmeta::Config& config, ipc::Request& req) {
  auto launched = shells::ResolveLocalLaunch(config);
  req.shell = launched.shell;
  req.argv = launched.resolved.argv;
  req.cmdLine = launched.resolved.cmdLine;
  req.cwd = launched.resolved.cwd;
  req.env = launched.resolved.env;
  config.cwd = launched.resolved.cwd;
}

}  // namespace

App::~App() {
  host_ = nullptr;
  closeRemotes();
  {
    std::lock_guard lock(mu_);
    for (auto& [id, s] : sessions_) closeOnNet(io_, s->conn);
    sessions_.clear();
  }
  work_.reset();
  asio::post(io_, [this] { io_.stop(); });
  net_.join();
}

std::string App::connToken() const {
  if (const char* env = std::getenv("HARVELIN_TOKEN"); env && *env) return env;
  if (auto stored = localtoken::Read(); !stored.empty()) return stored;
  return settings_.fallbackToken;
}

std::shared_ptr<daemonConn> App::connFor(const std::string& sid) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(sid);
  return it == sessions_.end() ? nullptr : it->second->conn;
}

void App::dropSession(const std::string& sid, const std::shared_ptr<liveSession>& s) {
  std::lock_guard lock(mu_);
  // A later OpenSession of the same id may have put its own entry there.
  if (auto it = sessions_.find(sid); it != sessions_.end() && it->second == s) sessions_.erase(it);
}

std::string App::knownSessionIDs() {
  std::lock_guard lock(mu_);
  std::string out = "[";
  for (const auto& [id, s] : sessions_) {
    if (out.size() > 1) out += ' ';
    out += id;
  }
  return out + "]";
}

TextResult<json::value> App::ListLocalSessions() {
  std::string token = connToken();
  if (token.empty()) return TextError{"no connect token"};
  auto conn =
      co::BlockOn(io_.get_executor(), dialSessiond(daemonAddress(), settings_.timings.dial));
  if (!conn) return conn.error();
  ipc::Request req;
  req.op = "list";
  req.token = token;
  auto r = co::BlockOn(io_.get_executor(), exchange(*conn, req, settings_.timings));
  closeOnNet(io_, *conn);
  if (!r.writeError.empty()) return TextError{r.writeError};
  if (!r.readError.empty()) return TextError{r.readError};
  if (!r.reply.ok) return TextError{r.reply.error};
  json::array list;
  for (const auto& s : r.reply.sessions) {
    list.push_back(json::object{{"id", s.id},
                                {"shell", s.shell},
                                {"attached", s.attached},
                                {"ageSecs", s.ageSecs},
                                {"idleSecs", s.idleSecs}});
  }
  return json::value(std::move(list));
}

TextResult<std::string> App::OpenSession(std::string sid, std::string shell, std::string configJSON,
                                         std::int64_t cols, std::int64_t rows) {
  sys::Log("OpenSession attach id={:?} shell={:?} {}x{}", sid, shell, cols, rows);
  std::string token = connToken();
  if (token.empty()) {
    sys::Log("OpenSession: no connect token");
    return TextError{"no connect token"};
  }
  const std::string addr = daemonAddress();
  auto dialed = co::BlockOn(io_.get_executor(), dialSessiond(addr, settings_.timings.dial));
  if (!dialed) {
    sys::Log("OpenSession dial failed: {}", dialed.error().text);
    return dialed.error();
  }
  std::shared_ptr<daemonConn> conn = *dialed;

  ipc::Request req;
  req.op = "attach";
  req.token = token;
  req.id = sid;
  req.shell = shell;
  req.cols = static_cast<int>(cols);
  req.rows = static_cast<int>(rows);
  req.events = true;
  std::optional<sessmeta::Config> toSave;  // for a new or restarted session
  if (sid.empty()) {
    sessmeta::Config config = sessmeta::DecodeConfig(configJSON);
    if (config.shell.empty()) config.shell = shell;
    applyLaunch(config, req);
    toSave = std::move(config);
  }

  auto first = co::BlockOn(io_.get_executor(), exchange(conn, req, settings_.timings));
  if (!first.writeError.empty()) {
    closeOnNet(io_, conn);
    sys::Log("OpenSession write failed: {}", first.writeError);
    return TextError{first.writeError};
  }
  ipc::Response reply = first.reply;
  std::string requested = sid;

  // The daemon no longer has the session: start it again from its saved configuration, on a new
  // connection (the daemon answers one request per connection).
  if (first.readError.empty() && !reply.ok && reply.gone && !sid.empty()) {
    if (auto saved = sessmeta::GetConfig(sid)) {
      ipc::Request again;
      again.op = "attach";
      again.token = token;
      again.cols = req.cols;
      again.rows = req.rows;
      again.events = true;
      applyLaunch(*saved, again);
      std::shared_ptr<daemonConn> second;
      if (auto d = co::BlockOn(io_.get_executor(), dialSessiond(addr, settings_.timings.dial)))
        second = *d;
      std::optional<exchanged> rerun;
      if (second)
        rerun = co::BlockOn(io_.get_executor(), exchange(second, again, settings_.timings));
      if (rerun && rerun->writeError.empty() && rerun->readError.empty() && rerun->reply.ok) {
        closeOnNet(io_, conn);
        conn = second;
        sessmeta::Delete(sid);
        reply = rerun->reply;
        toSave = std::move(*saved);
        requested.clear();
        sys::Log("OpenSession rerun: old gone -> new sid={:?}", reply.id);
      } else {
        closeOnNet(io_, second);
      }
    }
  }

  if (!first.readError.empty()) {
    closeOnNet(io_, conn);
    sys::Log("OpenSession read failed: {}", first.readError);
    return TextError{first.readError};
  }
  if (!reply.ok) {
    closeOnNet(io_, conn);
    if (reply.gone) {
      sys::Log("OpenSession refused id={:?}: session gone", sid);
      return TextError{"session-gone"};
    }
    sys::Log("OpenSession rejected id={:?}: {}", sid, reply.error);
    return TextError{reply.error};
  }

  const std::string id = reply.id;
  if (toSave) sessmeta::SetConfig(id, *toSave);
  auto live = std::make_shared<liveSession>();
  live->conn = conn;
  live->out = outCoalescer::Make(
      id, [this](const std::string& name, std::string b64) { emit(name, json::value(b64)); },
      [this](std::chrono::milliseconds delay, std::function<void()> fire) {
        auto timer = std::make_shared<asio::steady_timer>(io_, delay);
        timer->async_wait([timer, fire = std::move(fire)](error_code ec) {
          if (!ec) fire();
        });
      },
      settings_.timings.coalesce);
  {
    std::lock_guard lock(mu_);
    sessions_[id] = live;
  }
  sys::Log("OpenSession ok id={:?} -> sid={:?}", requested, id);
  startReader(id, live);
  return {boost::system::in_place_value, id};
}

void App::startReader(std::string id, std::shared_ptr<liveSession> s) {
  asio::co_spawn(io_, readSession(std::move(id), std::move(s)), asio::detached);
}

asio::awaitable<void> App::readSession(std::string id, std::shared_ptr<liveSession> s) {
  std::string ending = "term:exit:";
  for (;;) {
    auto frame = co_await ipc::ReadFrame(s->conn->in);
    if (!frame) break;  // as an exit
    if (frame->type == ipc::FrameData) {
      s->out->push(frame->payload);
    } else if (frame->type == ipc::FrameExit) {
      break;
    } else if (frame->type == ipc::FrameKicked) {
      ending = "term:kicked:";
      break;
    } else if (frame->type == ipc::FrameEvent) {
      emit("term:event:" + id, json::value(frame->payload));
    }
  }
  s->out->flush();
  // Gone before the page hears of it: its next call on the session gets "no such session".
  dropSession(id, s);
  s->conn->stream->Close();
  emit(ending + id, json::value(""));
}

TextResult<void> App::sendFrame(const char* op, const std::string& sid, std::uint8_t type,
                                std::string payload) {
  auto conn = connFor(sid);
  if (!conn) {
    sys::Log("{}: no such local session sid={:?} (known={})", op, sid, knownSessionIDs());
    return TextError{"no such session"};
  }
  auto write = [](std::shared_ptr<daemonConn> c, std::uint8_t t, std::string p,
                  Timings timings) -> asio::awaitable<std::string> {
    auto guard = co_await c->writeMu.Lock();
    auto wrote = co_await co::WithTimeout(ipc::WriteFrame(*c->stream, t, p), timings.write);
    if (!wrote) {
      c->stream->Close();  // a frame may be half written: the connection is of no further use
      co_return "i/o timeout";
    }
    co_return *wrote ? wrote->message() : "";
  };
  std::string error =
      co::BlockOn(io_.get_executor(), write(conn, type, std::move(payload), settings_.timings));
  if (!error.empty()) return TextError{error};
  return {};
}

TextResult<void> App::SendInput(std::string sid, std::string base64) {
  auto bytes = sys::DecodeBase64(base64);
  if (!bytes) return bytes.error();
  return sendFrame("SendInput", sid, ipc::FrameData, std::move(*bytes));
}

TextResult<void> App::Resize(std::string sid, std::int64_t cols, std::int64_t rows) {
  return sendFrame(
      "Resize", sid, ipc::FrameResize,
      ipc::ResizePayload(static_cast<std::uint16_t>(cols), static_cast<std::uint16_t>(rows)));
}

void App::CloseSession(std::string sid) {
  std::shared_ptr<liveSession> s;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(sid);
    if (it == sessions_.end()) return;
    s = it->second;
    sessions_.erase(it);
  }
  closeOnNet(io_, s->conn);
}

}  // namespace hv::desktop
