#include "internal/ipc/attach.h"

#include "internal/co/coro.h"
#include "internal/shells/shells.h"

namespace hv::ipc {
namespace {

namespace asio = boost::asio;

// An attachment's receive buffer. Loopback TCP grows it to megabytes of output while its reader
// waits for the page, all of which the page must draw before an interrupt's prompt; this much
// (which the kernel doubles) keeps loopback throughput.
constexpr int kReceiveBuffer = 64 * 1024;

void setLaunch(Request& r, const shells::LocalLaunch& l) {
  r.shell = l.shell;
  r.argv = l.resolved.argv;
  r.cmdLine = l.resolved.cmdLine;
  r.cwd = l.resolved.cwd;
  r.env = l.resolved.env;
}

}  // namespace

// The blocking calls below capture by reference: each is awaited before its data goes away.
asio::awaitable<Attached> AttachOrRerun(const AttachEnv& env, AttachRequest req) {
  Attached out;
  Request first{.op = "attach",
                .token = env.token,
                .id = req.id,
                .shell = req.shell,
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

  auto link = co_await CallDaemon(env.sessiondAddr, first, env.timings);
  if (link.failure == Call::Failure::dial) {
    out.error = std::move(link.error);
    co_return out;
  }
  if (link.failure == Call::Failure::write) {
    out.status = Attached::Status::writeFailed;
    out.error = std::move(link.error);
    co_return out;
  }

  bool ok = link.reply && link.reply->ok;
  if (!ok && link.reply && link.reply->gone && !req.id.empty()) {
    auto saved = co_await co::OnPool(env.pool, [&] { return sessmeta::GetConfig(req.id); });
    if (saved) {
      auto launched =
          co_await co::OnPool(env.pool, [&] { return shells::ResolveLocalLaunch(*saved); });
      Request again{.op = "attach",
                    .token = env.token,
                    .cols = req.cols,
                    .rows = req.rows,
                    .events = req.events};
      setLaunch(again, launched);
      auto rerun = co_await CallDaemon(env.sessiondAddr, again, env.timings);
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

  if (link.reply) {
    out.reply = std::move(*link.reply);
  } else {
    out.error = std::move(link.error);
  }
  if (!ok) {
    if (link.conn) link.conn->Close();
    out.status = Attached::Status::refused;
    co_return out;
  }
  out.status = Attached::Status::attached;
  out.conn = std::move(link.conn);
  boost::system::error_code ignored;
  out.conn->Native().set_option(asio::socket_base::receive_buffer_size(kReceiveBuffer), ignored);
  out.in = std::move(link.in);
  if (!out.reply.resumed) {
    co_await co::OnPool(env.pool, [&] {
      sessmeta::SetConfig(out.reply.id, save);
      return true;
    });
  }
  co_return out;
}

}  // namespace hv::ipc
