#include "hostd/bridge/session_attach.h"

#include "internal/co/coro.h"
#include "internal/ipc/client.h"
#include "internal/jsonw/jsonw.h"
#include "internal/shells/shells.h"
#include "internal/sys/log.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;

void setLaunch(ipc::Request& r, const shells::LocalLaunch& l) {
  r.shell = l.shell;
  r.argv = l.resolved.argv;
  r.cmdLine = l.resolved.cmdLine;
  r.cwd = l.resolved.cwd;
  r.env = l.resolved.env;
}

}  // namespace

std::string sessionInfoMsg(std::string_view type, std::string_view id, bool resumed) {
  std::string out;
  jsonw::Writer(out)
      .BeginObject()
      .Field("type", type)
      .Field("id", id)
      .Field("resumed", resumed)
      .EndObject();
  return out;
}

sessmeta::Config withClientDefaults(sessmeta::Config config, std::string shell, std::string proxy) {
  if (config.shell.empty()) config.shell = std::move(shell);
  if (config.proxy.empty()) config.proxy = std::move(proxy);
  return config;
}

asio::awaitable<bool> mirrorsConsole(const SessionEnv& env, const std::string& shell,
                                     const std::string& id) {
  if (id.empty()) co_return shell == "attach";
  auto saved = co_await co::OnPool(env.pool, [&] { return sessmeta::GetConfig(id); });
  co_return saved && !saved->attachTarget.empty();
}

SessionDetachLog::~SessionDetachLog() {
  sys::Log("session detach   {} id={}", label, id);
}

// The blocking calls below capture by reference: each is awaited before its data goes away.
asio::awaitable<AttachedSession> attachSession(const SessionEnv& env, SessionRequest req) {
  AttachedSession out;
  ipc::Request first{.op = "attach",
                     .token = env.token,
                     .id = req.id,
                     .cols = req.cols,
                     .rows = req.rows,
                     .events = req.events};
  sessmeta::Config save;
  if (req.id.empty()) {
    auto launched =
        co_await co::OnPool(env.pool, [&] { return shells::ResolveLocalLaunch(req.config); });
    setLaunch(first, launched);
    out.shell = launched.shell;
    save = std::move(req.config);
    save.cwd = launched.resolved.cwd;
  }

  auto link = co_await ipc::CallDaemon(env.sessiondAddr, first, env.timings);
  if (link.failure == ipc::Call::Failure::dial) {
    out.error = std::move(link.error);
    co_return out;
  }
  if (link.failure == ipc::Call::Failure::write) {
    out.status = AttachedSession::Status::writeFailed;
    co_return out;
  }

  bool ok = link.reply && link.reply->ok;
  if (!ok && link.reply && link.reply->gone && !req.id.empty()) {
    auto saved = co_await co::OnPool(env.pool, [&] { return sessmeta::GetConfig(req.id); });
    if (saved) {
      auto launched =
          co_await co::OnPool(env.pool, [&] { return shells::ResolveLocalLaunch(*saved); });
      ipc::Request again{.op = "attach",
                         .token = env.token,
                         .cols = req.cols,
                         .rows = req.rows,
                         .events = req.events};
      setLaunch(again, launched);
      auto rerun = co_await ipc::CallDaemon(env.sessiondAddr, again, env.timings);
      if (rerun.reply && rerun.reply->ok) {
        link.conn->Close();
        link = std::move(rerun);
        ok = true;
        save = std::move(*saved);
        save.cwd = launched.resolved.cwd;
        co_await co::OnPool(env.pool, [&] {
          sessmeta::Delete(req.id);
          return true;
        });
        out.rerunOf = req.id;
        out.shell = launched.shell;
      } else if (rerun.conn) {
        rerun.conn->Close();
      }
    }
  }

  if (link.reply) out.reply = std::move(*link.reply);
  if (!ok) {
    link.conn->Close();
    out.status = AttachedSession::Status::refused;
    co_return out;
  }
  out.status = AttachedSession::Status::attached;
  out.conn = std::move(link.conn);
  out.in = std::move(link.in);
  if (!out.reply.resumed) {
    co_await co::OnPool(env.pool, [&] {
      sessmeta::SetConfig(out.reply.id, save);
      return true;
    });
  }
  co_return out;
}

}  // namespace hv::hostd
