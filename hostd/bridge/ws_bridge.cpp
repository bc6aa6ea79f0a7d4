#include "hostd/bridge/ws_bridge.h"

#include <charconv>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "hostd/bridge/control_msg.h"
#include "internal/co/coro.h"
#include "internal/sessmeta/sessmeta.h"
#include "internal/sys/log.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;
using net::WsType;

constexpr std::string_view kKicked = "{\"type\":\"kicked\"}";

// Client input as data frames no larger than the daemon accepts.
asio::awaitable<error_code> sendInput(net::ByteStream& daemon, std::string_view bytes) {
  do {
    std::string_view part = bytes.substr(0, ipc::kMaxFrameBytes);
    auto ec = co_await ipc::WriteFrame(daemon, ipc::FrameData, part);
    if (ec) co_return ec;
    bytes.remove_prefix(part.size());
  } while (!bytes.empty());
  co_return error_code();
}

// Client messages to the daemon until the client's socket fails. Only binary input that cannot
// be written ends it; a dead daemon connection shows at the output pump.
asio::awaitable<void> clientToDaemon(net::WsConn& ws, net::ByteStream& daemon) {
  for (;;) {
    auto m = co_await ws.Read();
    if (!m) co_return;
    if (m->type == WsType::binary) {
      auto ec = co_await sendInput(daemon, m->data);
      if (ec) co_return;
      continue;
    }
    auto frame = frameForText(m->data);
    if (!frame) continue;
    if (frame->type == ipc::FrameData) {
      co_await sendInput(daemon, frame->payload);
    } else {
      co_await ipc::WriteFrame(daemon, frame->type, frame->payload);
    }
  }
}

// Daemon frames to the client until the session ends, the client is taken over, or a side fails.
asio::awaitable<void> daemonToClient(net::BufferedStream& daemon, net::WsConn& ws) {
  for (;;) {
    auto frame = co_await ipc::ReadFrame(daemon);
    if (!frame) co_return;
    switch (frame->type) {
      case ipc::FrameData: {
        auto ec = co_await ws.Write(WsType::binary, frame->payload);
        if (ec) co_return;
        break;
      }
      case ipc::FrameEvent: {
        auto ec = co_await ws.Write(WsType::text, frame->payload);
        if (ec) co_return;
        break;
      }
      case ipc::FrameKicked:
        co_await ws.Write(WsType::text, kKicked);
        co_await ws.Close(4001, "taken over");
        co_return;
      case ipc::FrameExit:
        co_return;
      default:
        break;
    }
  }
}

}  // namespace

int atoiDefault(std::string_view text, int fallback) {
  // from_chars takes no '+'; a second sign is refused by it.
  if (text.starts_with('+')) text.remove_prefix(1);
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v <= 0) return fallback;
  return v;
}

asio::awaitable<void> proxyToSessiond(net::WsConn& ws, const QueryLookup& query,
                                      const BridgeEnv& env, std::string label) {
  ws.SetReadLimit(net::WsConn::kClientReadLimit);
  ipc::AttachRequest req;
  req.cols = atoiDefault(query("cols"), 120);
  req.rows = atoiDefault(query("rows"), 30);
  std::string shell = query("shell");
  req.id = query("session");

  const bool mirror = co_await mirrorsConsole(env.session, shell, req.id);
  if (mirror) {
    // Named: GCC 12 destroys a temporary passed to a coroutine twice.
    const std::string target = req.id.empty() ? query("target") : "";
    co_await proxyToAttach(ws, env.attach, req.id, target);
    co_return;
  }
  req.events = query("events") == "1";
  if (req.id.empty()) {
    req.config = withClientDefaults(sessmeta::DecodeConfig(query("config")), std::move(shell),
                                    query("proxy"));
  }

  using Status = ipc::Attached::Status;
  const int cols = req.cols, rows = req.rows;
  ipc::Attached s = co_await ipc::AttachOrRerun(env.session, std::move(req));
  if (s.status == Status::unavailable) {
    sys::Log("dial sessiond: {}", s.error);
    co_await ws.Close(1011, "sessiond unavailable");
    co_return;
  }
  if (s.status == Status::writeFailed) co_return;
  if (s.status == Status::refused) {
    if (s.reply.gone) {
      co_await ws.Write(WsType::text, sessionInfoMsg("gone", "", false));
      co_await ws.Close(1000, "session gone");
    } else {
      co_await ws.Close(1011, "attach failed");
    }
    co_return;
  }

  const std::string& id = s.reply.id;
  if (s.rerunOf) sys::Log("session rerun    {} old={} new={}", s.shell, *s.rerunOf, id);
  if (s.reply.resumed) {
    sys::Log("session reattach {} id={}", label, id);
  } else {
    sys::Log("session start    {} id={} cols={} rows={}", label, id, cols, rows);
  }
  SessionDetachLog detach{label, id};
  auto ec = co_await ws.Write(WsType::text, sessionInfoMsg("session", id, s.reply.resumed));
  if (ec) co_return;
  co_await (clientToDaemon(ws, *s.conn) || daemonToClient(*s.in, ws));
  s.conn->Close();
}

}  // namespace hv::hostd
