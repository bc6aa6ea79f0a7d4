#include "cmd/sessiond/server.h"

#include "internal/co/coro.h"
#include "internal/sys/log.h"

namespace hv::sessiond {

namespace {

using ipc::Response;
using net::error_code;

asio::awaitable<void> reply(net::ByteStream& conn, const Response& r) {
  co_await ipc::WriteJSONLine(conn, r);
}

Response failure(std::string error) {
  return Response{.ok = false, .error = std::move(error)};
}

// Reads and drops what the client sends until its stream ends or fails.
asio::awaitable<void> discardUntilEnd(net::ByteStream& in) {
  char buf[4096];
  for (;;) {
    auto n = co_await in.ReadSome(asio::buffer(buf));
    if (!n) break;
  }
}

asio::awaitable<void> discardThenWake(net::ByteStream& in, session::AgentObserver& obs,
                                      bool& ended) {
  co_await discardUntilEnd(in);
  ended = true;
  obs.Wake();
}

// Bytes of one pump write. The session counts a stall from the pump's last completed write, so a
// write must be small enough for a slow but live reader to take it well within the stall limit
// (32 KiB in 10 s: 3.2 KB/s).
constexpr std::size_t kWriteBytes = 32 * 1024;

// The replay as one data frame, written in pieces of at most kWriteBytes.
asio::awaitable<error_code> writeReplay(net::ByteStream& out, session::Attachment& att,
                                        std::string_view replay) {
  const auto header =
      ipc::EncodeFrameHeader(ipc::FrameData, static_cast<std::uint32_t>(replay.size()));
  bool first = true;
  while (!replay.empty()) {
    const std::string_view piece = replay.substr(0, kWriteBytes);
    const std::array<asio::const_buffer, 2> bufs{
        asio::buffer(header.data(), first ? header.size() : 0), asio::buffer(piece)};
    auto ec = co_await out.WriteAll(bufs);
    if (ec) co_return ec;
    att.Progressed();
    replay.remove_prefix(piece.size());
    first = false;
  }
  co_return error_code();
}

// Writes queued output and events, then the exit or takeover notice; the one writer of the
// connection. Output read before the session ended is always written before the exit frame.
asio::awaitable<void> pump(net::ByteStream& out, const session::Session& s,
                           session::Attachment& att, std::string replay, const bool& cancelled) {
  const error_code replayEc = co_await writeReplay(out, att, replay);
  if (replayEc) co_return;
  replay = {};
  std::vector<std::array<std::uint8_t, ipc::kFrameHeaderBytes>> headers;
  std::vector<asio::const_buffer> bufs;
  while (!cancelled) {
    auto items = att.Take(kWriteBytes);
    if (!items.empty()) {
      headers.clear();
      bufs.clear();
      headers.reserve(items.size());
      for (const auto& item : items) {
        headers.push_back(ipc::EncodeFrameHeader(item.event ? ipc::FrameEvent : ipc::FrameData,
                                                 static_cast<std::uint32_t>(item.bytes.size())));
        bufs.push_back(asio::buffer(headers.back()));
        if (!item.bytes.empty()) bufs.push_back(asio::buffer(item.bytes));
      }
      auto ec = co_await out.WriteAll(bufs);
      if (ec) co_return;
      att.Progressed();
      continue;
    }
    if (att.Closed()) {
      if (att.Kicked()) co_await ipc::WriteFrame(out, ipc::FrameKicked, {});
      co_return;
    }
    if (s.Done()) {
      co_await ipc::WriteFrame(out, ipc::FrameExit, {});
      co_return;
    }
    co_await att.Wait();
  }
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '\\') {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Server::Server(std::string token, session::Registry& reg, std::function<std::string()> binHash,
               std::function<void()> exit, ServerTimings timings)
    : token_(std::move(token)),
      reg_(reg),
      binHash_(std::move(binHash)),
      exit_(std::move(exit)),
      timings_(timings) {}

asio::awaitable<void> Server::handleConn(std::unique_ptr<net::ByteStream> conn) {
  net::BufferedStream in(*conn);
  auto line = co_await co::WithTimeout(ipc::ReadJSONLine<ipc::Request>(in, ipc::kMaxLineBytes),
                                       timings_.requestLine);
  if (!line || !*line) {
    conn->Close();
    co_return;
  }
  const ipc::Request& req = **line;
  const bool streams = req.op == "attach" || req.op == "watch-agent";
  if (streams && ipc::TokenEqual(req.token, token_)) {
    if (req.op == "attach") {
      co_await handleAttach(in, req);
    } else {
      co_await watchAgentEvents(in);
    }
  } else {
    const Response r = answer(req);
    co_await reply(*conn, r);
    if (r.ok && req.op == "shutdown") {
      sys::Log("shutdown requested via IPC");
      exit_();
    }
  }
  co_await lingerClose(in);
}

Response Server::answer(const ipc::Request& req) {
  if (req.op == "agent-event") return agentEvent(req);
  if (!ipc::TokenEqual(req.token, token_)) return failure("unauthorized");
  if (req.op == "kill") return reg_.Kill(req.id) ? Response{.ok = true} : failure("not found");
  if (req.op == "hello") {
    return {.ok = true, .protoVersion = ipc::kProtoVersion, .binHash = binHash_()};
  }
  if (req.op == "shutdown") return {.ok = true};
  if (req.op == "set-foreground") {
    auto s = reg_.Get(req.id);
    if (!s) return failure("not found");
    s->SetForeground(req.app);
    return {.ok = true};
  }
  if (req.op == "list") {
    return {.ok = true, .sessions = reg_.List()};
  }
  return failure(std::string(ipc::kUnknownOpError));
}

Response Server::agentEvent(const ipc::Request& req) {
  auto s = reg_.Get(req.id);
  if (!s) return failure("no such session");
  if (!ipc::TokenEqual(req.token, s->NotifyToken())) return failure("unauthorized");
  s->EmitAgentEvent(req.agent, req.event, req.text);
  return {.ok = true};
}

// Ends the sending side and waits a little for the client's end before closing, so that bytes
// the client sent ahead do not turn the close into a reset that could cost it the reply.
asio::awaitable<void> Server::lingerClose(net::BufferedStream& in) {
  in.ShutdownSend();
  co_await co::WithTimeout(discardUntilEnd(in), timings_.linger);
  in.Close();
}

asio::awaitable<void> Server::handleAttach(net::BufferedStream& in, const ipc::Request& req) {
  std::shared_ptr<session::Session> s;
  if (!req.id.empty()) {
    s = reg_.Get(req.id);
    if (!s) {
      sys::Log("attach (resume) refused: id={} no longer exists", printable(req.id));
      const Response gone{.ok = false, .error = "session no longer exists", .gone = true};
      co_await reply(in, gone);
      co_return;
    }
  }
  const int cols = req.cols <= 0 ? session::kDefaultCols : req.cols;
  const int rows = req.rows <= 0 ? session::kDefaultRows : req.rows;
  const bool resumed = s != nullptr;
  if (!s) {
    auto created =
        reg_.Create(req.shell, cols, rows,
                    {.Argv = req.argv, .CmdLine = req.cmdLine, .Cwd = req.cwd, .Env = req.env});
    if (!created) {
      sys::Log("pty start: {}", created.error().message());
      const Response failed = failure("pty start failed");
      co_await reply(in, failed);
      co_return;
    }
    s = std::move(*created);
    sys::Log("attach (new)    id={} {}x{}", s->ID(), cols, rows);
  } else {
    sys::Log("attach (resume) id={}", s->ID());
  }

  // Attached before the reply is written: output the shell prints meanwhile then follows the
  // events queued at attach instead of landing in the replay ahead of them.
  auto attached = s->Attach(cols, rows, req.events);
  const auto att = attached.att;
  const Response accepted{.ok = true, .id = s->ID(), .resumed = resumed};
  const error_code replyEc = co_await ipc::WriteJSONLine(in, accepted);
  if (replyEc) {
    s->Detach(att);
    sys::Log("detach          id={}", s->ID());
    co_return;
  }

  auto ex = co_await asio::this_coro::executor;
  att->OnAbort([&in] { in.Close(); });
  bool cancelled = false;
  co::Joined pumpTask(ex, pump(in, *s, *att, std::move(attached.replay), cancelled));
  while (true) {
    auto frame = co_await ipc::ReadFrame(in, ipc::kMaxFrameBytes);
    if (!frame) break;
    if (frame->type == ipc::FrameData) {
      co_await s->Write(frame->payload);
    } else if (frame->type == ipc::FrameResize) {
      std::uint16_t c = 0, r = 0;
      if (ipc::ParseResize(frame->payload, &c, &r) && c > 0 && r > 0) {
        s->ResizeAttachment(att, c, r);
      }
    }
  }
  s->Detach(att);
  cancelled = true;
  att->Wake();
  in.Close();  // ends a write the pump may be stuck in
  co_await pumpTask.Wait();
  sys::Log("detach          id={}", s->ID());
}

asio::awaitable<void> Server::watchAgentEvents(net::BufferedStream& in) {
  auto ex = co_await asio::this_coro::executor;
  auto obs = std::make_shared<session::AgentObserver>(ex);
  reg_.AddAgentObserver(obs);
  const Response ok{.ok = true};
  const error_code replyEc = co_await ipc::WriteJSONLine(in, ok);
  if (replyEc) {
    reg_.RemoveAgentObserver(obs);
    co_return;
  }
  bool clientGone = false;
  co::Joined drain(ex, discardThenWake(in, *obs, clientGone));
  bool failed = false;
  while (!clientGone && !failed) {
    for (const auto& ev : obs->TakeAll()) {
      auto ec = co_await ipc::WriteFrame(in, ipc::FrameEvent, ev);
      if (ec) {
        failed = true;
        break;
      }
    }
    if (!clientGone && !failed) co_await obs->Wait();
  }
  reg_.RemoveAgentObserver(obs);
  in.Close();
  co_await drain.Wait();
}

}  // namespace hv::sessiond
