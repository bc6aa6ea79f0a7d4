#include "hostd/bridge/session_attach.h"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "internal/co/coro.h"
#include "internal/ipc/ipc.h"
#include "internal/jsonw/jsonw.h"
#include "internal/net/peer_owner.h"
#include "internal/shells/shells.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The reply line; the connection is closed when `limit` passes first.
asio::awaitable<net::Result<ipc::Response>> readReply(net::BufferedStream& in,
                                                      Clock::duration limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  timer.async_wait([&in](boost::system::error_code ec) {
    if (!ec) in.Close();
  });
  auto reply = co_await ipc::ReadJSONLine<ipc::Response>(in);
  timer.cancel();
  co_return reply;
}

void setLaunch(ipc::Request& r, const shells::LocalLaunch& l) {
  r.shell = l.shell;
  r.argv = l.resolved.argv;
  r.cmdLine = l.resolved.cmdLine;
  r.cwd = l.resolved.cwd;
  r.env = l.resolved.env;
}

struct daemonLink {
  std::unique_ptr<net::TcpStream> conn;
  std::unique_ptr<net::BufferedStream> in;
  std::optional<ipc::Response> reply;  // none when writing or reading failed
  bool written = false;
};

// Dials and exchanges one attach request; `error` receives a dial failure.
asio::awaitable<std::optional<daemonLink>> exchange(const sessionEnv& env, const ipc::Request& r,
                                                    std::string* error) {
  auto dialed = co_await dialSessiond(env.sessiondAddr, env.timings.connect);
  if (!dialed) {
    *error = dialed.error().text;
    co_return std::nullopt;
  }
  daemonLink link;
  link.conn = std::move(*dialed);
  link.in = std::make_unique<net::BufferedStream>(*link.conn);
  if (co_await ipc::WriteJSONLine(*link.conn, r)) co_return link;
  link.written = true;
  auto reply = co_await readReply(*link.in, env.timings.reply);
  if (reply) link.reply = std::move(*reply);
  co_return link;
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

asio::awaitable<TextResult<std::unique_ptr<net::TcpStream>>> dialSessiond(
    const std::string& address, Clock::duration timeout) {
  auto ex = co_await asio::this_coro::executor;
  // The dial is abandoned at the deadline: its result is dropped when it arrives.
  auto dial = net::DialTCP(address);
  asio::steady_timer timer(ex, timeout);
  using namespace asio::experimental::awaitable_operators;
  auto first = co_await (std::move(dial) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (first.index() == 1) co_return TextError{fmt::format("dial tcp {}: i/o timeout", address)};
  auto& dialed = std::get<0>(first);
  if (!dialed) {
    co_return TextError{fmt::format("dial tcp {}: {}", address, dialed.error().message())};
  }
  std::unique_ptr<net::TcpStream> stream = std::move(*dialed);
  boost::system::error_code ec;
  auto& socket = stream->Native();
  if (!net::LoopbackPeerOwnedByUs(socket.local_endpoint(ec), socket.remote_endpoint(ec))) {
    co_return TextError{
        fmt::format("sessiond at {} belongs to another user; not sending the token", address)};
  }
  co_return TextResult<std::unique_ptr<net::TcpStream>>(boost::system::in_place_value,
                                                        std::move(stream));
}

// The blocking calls below capture by reference: each is awaited before its data goes away.
asio::awaitable<attachedSession> attachSession(const sessionEnv& env, sessionRequest req) {
  attachedSession out;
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

  auto link = co_await exchange(env, first, &out.error);
  if (!link) co_return out;
  if (!link->written) {
    out.status = attachedSession::Status::writeFailed;
    co_return out;
  }

  bool ok = link->reply && link->reply->ok;
  if (!ok && link->reply && link->reply->gone && !req.id.empty()) {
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
      std::string ignored;
      auto rerun = co_await exchange(env, again, &ignored);
      if (rerun && rerun->reply && rerun->reply->ok) {
        link->conn->Close();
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
      } else if (rerun) {
        rerun->conn->Close();
      }
    }
  }

  if (link->reply) out.reply = std::move(*link->reply);
  if (!ok) {
    link->conn->Close();
    out.status = attachedSession::Status::refused;
    co_return out;
  }
  out.status = attachedSession::Status::attached;
  out.conn = std::move(link->conn);
  out.in = std::move(link->in);
  if (!out.reply.resumed) {
    co_await co::OnPool(env.pool, [&] {
      sessmeta::SetConfig(out.reply.id, save);
      return true;
    });
  }
  co_return out;
}

}  // namespace hv::hostd
