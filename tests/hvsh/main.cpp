// hvsh: a small terminal client for the session daemon, for trying it out by hand.
//
//   hvsh [-addr host:port] list
//   hvsh [-addr host:port] new [-cmd "command line"]   start a session here and attach to it
//   hvsh [-addr host:port] attach ID
//   hvsh [-addr host:port] kill ID
//
// While attached, Ctrl-] detaches; the session keeps running.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "internal/co/coro.h"
#include "internal/ipc/blocking_client.h"
#include "internal/ipc/ipc.h"
#include "internal/localtoken/localtoken.h"
#include "internal/net/asio_stream.h"
#include "internal/net/peer_owner.h"
#include "internal/shells/shells.h"
#include "internal/sys/flags.h"

namespace hv::hvsh {
namespace {

namespace asio = boost::asio;
constexpr char kDetachKey = 0x1d;  // Ctrl-]

std::string token() {
  const char* env = std::getenv("HARVELIN_TOKEN");
  return env && *env ? env : localtoken::Read();
}

int fail(const std::string& what) {
  std::cerr << "hvsh: " << what << "\n";
  return 1;
}

// One request that ends with its reply.
int call(const std::string& addr, ipc::Request req) {
  auto conn = ipc::BlockingConn::Dial(addr);
  if (!conn) return fail("cannot reach " + addr + ": " + conn.error().message());
  auto reply = (*conn)->Call(req);
  if (!reply) return fail("no reply: " + reply.error().message());
  if (!reply->ok) return fail(reply->error);
  if (req.op == "list") {
    std::printf("%-24s  %-10s  %-8s  %6s  %6s  %s\n", "ID", "SHELL", "ATTACHED", "AGE", "IDLE",
                "FOREGROUND");
    for (const auto& s : reply->sessions) {
      std::printf("%-24s  %-10s  %-8s  %5llds  %5llds  %s\n", s.id.c_str(), s.shell.c_str(),
                  s.attached ? "yes" : "no", static_cast<long long>(s.ageSecs),
                  static_cast<long long>(s.idleSecs), s.foregroundApp.c_str());
    }
  }
  return 0;
}

// Puts the terminal into raw mode for the life of the object.
class RawTerminal {
 public:
  RawTerminal() {
    if (!isatty(0) || tcgetattr(0, &saved_) != 0) return;
    termios raw = saved_;
    cfmakeraw(&raw);
    active_ = tcsetattr(0, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (active_) tcsetattr(0, TCSANOW, &saved_);
  }

 private:
  termios saved_{};
  bool active_ = false;
};

std::string sizeFrame() {
  winsize ws{};
  if (ioctl(1, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return {};
  return ipc::ResizePayload(ws.ws_col, ws.ws_row);
}

void writeOut(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = write(1, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(n);
  }
}

struct Attached {
  std::string message;
  bool done = false;
};

asio::awaitable<void> fromDaemon(net::BufferedStream& in, Attached& state) {
  while (true) {
    auto f = co_await ipc::ReadFrame(in, ipc::kMaxFrameBytes);
    if (!f) {
      state.message = "[connection closed]";
      break;
    }
    if (f->type == ipc::FrameData) writeOut(f->payload);
    if (f->type == ipc::FrameExit) {
      state.message = "[session ended]";
      break;
    }
    if (f->type == ipc::FrameKicked) {
      state.message = "[taken over by another client]";
      break;
    }
  }
  state.done = true;
}

asio::awaitable<void> fromKeyboard(asio::posix::stream_descriptor& keys, net::ByteStream& out,
                                   Attached& state) {
  char buf[4096];
  while (!state.done) {
    auto [ec, n] =
        co_await keys.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (ec || n == 0) break;
    std::string_view typed(buf, n);
    auto detach = typed.find(kDetachKey);
    if (detach != std::string_view::npos) typed = typed.substr(0, detach);
    if (!typed.empty()) {
      auto wec = co_await ipc::WriteFrame(out, ipc::FrameData, typed);
      if (wec) break;
    }
    if (detach != std::string_view::npos) {
      state.message = "[detached]";
      break;
    }
  }
  out.Close();
}

asio::awaitable<void> watchResize(asio::signal_set& winch, net::ByteStream& out) {
  while (true) {
    auto [ec, sig] = co_await winch.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    if (auto p = sizeFrame(); !p.empty()) co_await ipc::WriteFrame(out, ipc::FrameResize, p);
  }
}

asio::awaitable<int> attach(std::string addr, ipc::Request req) {
  auto stream = co_await net::DialTCP(addr);
  if (!stream) co_return fail("cannot reach " + addr + ": " + stream.error().message());
  net::error_code ec;
  auto& sock = (*stream)->Native();
  if (!net::LoopbackPeerOwnedByUs(sock.local_endpoint(ec), sock.remote_endpoint(ec))) {
    co_return fail(addr + " is served by another user's program; not sending the token");
  }
  net::BufferedStream in(**stream);
  winsize ws{};
  if (ioctl(1, TIOCGWINSZ, &ws) == 0) {
    req.cols = ws.ws_col;
    req.rows = ws.ws_row;
  }
  const ipc::Request sent = req;
  auto wec = co_await ipc::WriteJSONLine(**stream, sent);
  if (wec) co_return fail("cannot send the request");
  auto reply = co_await ipc::ReadJSONLine<ipc::Response>(in);
  if (!reply) co_return fail("no reply");
  if (!reply->ok) co_return fail(reply->error);
  std::fprintf(stderr, "[session %s%s; Ctrl-] detaches]\r\n", reply->id.c_str(),
               reply->resumed ? ", resumed" : "");

  auto ex = co_await asio::this_coro::executor;
  Attached state;
  {
    RawTerminal raw;
    const int flags = fcntl(0, F_GETFL);
    asio::posix::stream_descriptor keys(ex, dup(0));
    asio::signal_set winch(ex, SIGWINCH);
    asio::co_spawn(ex, watchResize(winch, **stream), asio::detached);
    asio::co_spawn(ex, fromKeyboard(keys, **stream, state), asio::detached);
    co_await fromDaemon(in, state);
    winch.cancel();
    keys.cancel();
    fcntl(0, F_SETFL, flags);  // the descriptor is shared with the parent shell
  }
  std::fprintf(stderr, "\r\n%s\n", state.message.c_str());
  co_return 0;
}

int run(int argc, char** argv) {
  std::string addr = "127.0.0.1:28079";
  std::string cmd;
  sys::FlagSet flags("hvsh");
  flags.String("addr", &addr, "session daemon address");
  flags.String("cmd", &cmd, "new: command line to run instead of your shell");
  std::vector<std::string> args(argv + 1, argv + argc);
  auto rest = flags.Parse(args);
  // Flags may also follow the command word.
  if (!rest.empty()) {
    std::vector<std::string> after(rest.begin() + 1, rest.end());
    auto tail = flags.Parse(after);
    tail.insert(tail.begin(), rest[0]);
    rest = tail;
  }
  if (rest.empty()) return fail("usage: hvsh [-addr host:port] list|new|attach ID|kill ID");
  const std::string verb = rest[0];
  ipc::Request req;
  req.token = token();
  if (verb == "list" || ((verb == "kill") && rest.size() == 2)) {
    req.op = verb;
    if (rest.size() == 2) req.id = rest[1];
    return call(addr, req);
  }
  req.op = "attach";
  if (verb == "new") {
    std::string shell = shells::DefaultShell();
    req.shell = shell.substr(shell.rfind('/') + 1);
    launch::StartupSpec here{.cwd = std::getenv("PWD") ? std::getenv("PWD") : ""};
    auto resolved = launch::Build(shell, &here, {});
    req.cmdLine = cmd.empty() ? resolved.cmdLine : cmd;
    req.cwd = resolved.cwd;
    req.env = resolved.env;
  } else if (verb == "attach" && rest.size() == 2) {
    req.id = rest[1];
  } else {
    return fail("unknown command " + verb);
  }
  asio::io_context io;
  return co::RunBlocking(io, attach(addr, req));
}

}  // namespace
}  // namespace hv::hvsh

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  return hv::hvsh::run(argc, argv);
}
