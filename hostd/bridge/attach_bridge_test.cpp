#include "hostd/bridge/attach_bridge.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/error.hpp>

#include "internal/co/coro.h"
#include "internal/ipc/ipc.h"
#include "internal/net/asio_stream.h"
#include "internal/sys/log.h"
#include "internal/sys/test_env.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using testing::HasSubstr;

using co::kAwait;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool processGone(pid_t pid) {
  return kill(pid, 0) == -1 && errno == ESRCH;
}

// The worker's "pid N\r\n" greeting.
pid_t greetedPid(std::string_view greeting) {
  EXPECT_TRUE(greeting.starts_with("pid ")) << greeting;
  return greeting.starts_with("pid ") ? std::stoi(std::string(greeting.substr(4))) : 0;
}

class AttachBridgeTest : public testing::Test {
 protected:
  AttachBridgeTest() {
    signal(SIGPIPE, SIG_IGN);
    env_.workerPath = HV_SOURCE_DIR "/hostd/bridge/attach_test_worker.py";
    env_.pool = pool_.get_executor();
    env_.start = [this](std::string_view id, std::string_view target) {
      asked_ = std::string(id) + "|" + std::string(target);
      std::optional<AttachLease> lease;
      if (target != "404") {
        lease = AttachLease{id.empty() ? "attach-" + std::string(target) : std::string(id), "1234",
                            [this] { ++released_; }};
      }
      return lease;
    };
    logFd_ = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    sys::SetLogFd(logFd_);
  }
  ~AttachBridgeTest() override {
    sys::SetLogFd(2);
    close(logFd_);
  }

  // A connected pair: our side as the server, the other as the client.
  asio::awaitable<std::pair<std::unique_ptr<net::WsConn>, std::unique_ptr<net::WsConn>>> wsPair() {
    tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::unique_ptr<net::WsConn> server, client;
    auto accept = [&]() -> asio::awaitable<void> {
      auto [ec, sock] = co_await acceptor.async_accept(kAwait);
      auto ws = co_await net::AcceptWs(net::Transport(std::move(sock)));
      if (ws) server = std::move(ws->conn);
    };
    auto dial = [&]() -> asio::awaitable<void> {
      auto ws = co_await net::DialWs(
          fmt::format("ws://127.0.0.1:{}/ws", acceptor.local_endpoint().port()));
      if (ws) client = std::move(*ws);
    };
    co_await (accept() && dial());
    co_return std::make_pair(std::move(server), std::move(client));
  }

  // The next message as "text ..." or "binary ...", or how the socket ended.
  static asio::awaitable<std::string> next(net::WsConn& ws) {
    auto m = co_await ws.Read();
    if (!m) {
      if (m.error() == beast::websocket::error::closed) {
        co_return fmt::format("close {} {}", ws.CloseCode(), ws.CloseReason());
      }
      co_return "ended";
    }
    co_return (m->type == net::WsType::text ? "text " : "binary ") + m->data;
  }

  asio::io_context io_;
  asio::thread_pool pool_{1};
  AttachEnv env_;
  std::string asked_;
  int released_ = 0;
  sys::testing::TempDir dir_;
  std::string log_ = dir_ / "log";
  int logFd_ = -1;
};

TEST_F(AttachBridgeTest, WebSocketInputReachesTheWorkerAndClosingKillsIt) {
  pid_t pid = 0;
  co::RunBlocking(io_, [&]() -> asio::awaitable<void> {
    std::unique_ptr<net::WsConn> server, client;
    std::tie(server, client) = co_await wsPair();
    auto bridge = [&]() -> asio::awaitable<void> {
      co_await proxyToAttach(*server, env_, "", "1234");
      server->CloseNow();
    };
    auto user = [&]() -> asio::awaitable<void> {
      EXPECT_EQ(co_await next(*client),
                R"(text {"type":"session","id":"attach-1234","resumed":false})");
      std::string greeting = co_await next(*client);
      pid = greetedPid(greeting.substr(7));
      // Its own session: no signals from the host agent's terminal or process group.
      EXPECT_EQ(getsid(pid), pid);
      co_await client->Write(net::WsType::text, "ab");
      EXPECT_EQ(co_await next(*client), "binary AB");
      // Resizes and other control messages never reach the worker: the next output is "CD".
      co_await client->Write(net::WsType::text, R"({"type":"resize","cols":90,"rows":20})");
      co_await client->Write(net::WsType::text, R"({"type":"input","data":""})");
      co_await client->Write(net::WsType::text, R"({"type":"input","data":"cd"})");
      EXPECT_EQ(co_await next(*client), "binary CD");
      co_await client->Write(net::WsType::binary, "ef");
      EXPECT_EQ(co_await next(*client), "binary EF");
      client->CloseNow();
    };
    co_await (bridge() && user());
  }());
  EXPECT_EQ(asked_, "|1234");
  EXPECT_EQ(released_, 1);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(processGone(pid));
  std::string log = readAll(log_);
  EXPECT_THAT(log, HasSubstr("attach start    console pid=1234\n"));
  EXPECT_THAT(log, HasSubstr("attach detach   console pid=1234\n"));
}

// How each WebSocket mirroring ends: worker exit, an unknown console, a worker that cannot start.
TEST_F(AttachBridgeTest, WebSocketEnds) {
  struct Case {
    std::string id, target, workerPath;
    std::vector<std::string> seen;
    int released;
  } cases[] = {
      {"attach-9",
       "",
       env_.workerPath,
       {R"(text {"type":"session","id":"attach-9","resumed":true})", "greeting", "ended"},
       1},
      {"",
       "404",
       env_.workerPath,
       {R"(text {"type":"gone","id":"","resumed":false})", "close 1000 console gone"},
       0},
      {"", "5", "/nonexistent/worker", {"close 1011 attach failed"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + c.target);
    released_ = 0;
    env_.workerPath = c.workerPath;
    std::vector<std::string> seen;
    co::RunBlocking(io_, [&]() -> asio::awaitable<void> {
      std::unique_ptr<net::WsConn> server, client;
      std::tie(server, client) = co_await wsPair();
      auto bridge = [&]() -> asio::awaitable<void> {
        co_await proxyToAttach(*server, env_, c.id, c.target);
        server->CloseNow();
      };
      auto user = [&]() -> asio::awaitable<void> {
        for (;;) {
          std::string m = co_await next(*client);
          if (m.starts_with("binary pid ")) {
            m = "greeting";
            co_await client->Write(net::WsType::text, "q");  // the worker exits
          }
          seen.push_back(m);
          if (m == "ended" || m.starts_with("close")) co_return;
        }
      };
      co_await (bridge() && user());
    }());
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(released_, c.released);
  }
}

TEST_F(AttachBridgeTest, StreamCarrierDropsResizesAndEndsWithTheWorker) {
  std::unique_ptr<net::ByteStream> ours, theirs;
  std::tie(ours, theirs) = net::SocketPair(io_.get_executor());
  net::BufferedStream in(*ours);
  net::BufferedStream fromBridge(*theirs);
  bool bridgeDone = false;
  std::vector<std::string> seen;
  pid_t pid = 0;
  co::RunBlocking(io_, [&]() -> asio::awaitable<void> {
    auto bridge = [&]() -> asio::awaitable<void> {
      co_await bridgeAttachWorkerIPC(env_, "", "1234", in, *ours);
      bridgeDone = true;
      ours->Close();
    };
    auto client = [&]() -> asio::awaitable<void> {
      auto line = co_await fromBridge.ReadLine(1024);
      EXPECT_EQ(line.value(), R"({"type":"session","id":"attach-1234","resumed":false})");
      auto greeting = co_await ipc::ReadFrame(fromBridge);
      pid = greetedPid(greeting->payload);
      co_await ipc::WriteFrame(*theirs, ipc::FrameResize, ipc::ResizePayload(80, 24));
      co_await ipc::WriteFrame(*theirs, ipc::FrameData, "hi");
      auto echo = co_await ipc::ReadFrame(fromBridge);
      EXPECT_EQ(echo->type, ipc::FrameData);
      EXPECT_EQ(echo->payload, "HI");
      co_await ipc::WriteFrame(*theirs, ipc::FrameData, "q");
      // The worker's exit ends the bridge while this side still holds the stream open.
      auto end = co_await ipc::ReadFrame(fromBridge);
      EXPECT_EQ(end.error(), asio::error::eof);
    };
    co_await (bridge() && client());
  }());
  EXPECT_TRUE(bridgeDone);
  EXPECT_EQ(released_, 1);
  EXPECT_TRUE(pid > 0 && processGone(pid));
}

TEST_F(AttachBridgeTest, StreamCarrierGoneLine) {
  auto [ours, theirs] = net::SocketPair(io_.get_executor());
  net::BufferedStream in(*ours);
  co::RunBlocking(io_, bridgeAttachWorkerIPC(env_, "", "404", in, *ours));
  ours->Close();
  std::string got;
  char buf[64];
  for (;;) {
    auto n = co::RunBlocking(io_, theirs->ReadSome(asio::buffer(buf)));
    if (!n) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "{\"type\":\"gone\"}\n");
  EXPECT_EQ(got.size(), 16u);
}

// The worker's standard error is ours only with HVHOSTD_ATTACH_DEBUG set.
TEST_F(AttachBridgeTest, DebugVariableShowsWorkerDiagnostics) {
  for (bool debug : {true, false}) {
    sys::testing::ScopedEnv var("HVHOSTD_ATTACH_DEBUG",
                                debug ? std::optional<std::string>("1") : std::nullopt);
    std::string errFile = dir_ / (debug ? "err-on" : "err-off");
    int saved = dup(2);
    int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    co::RunBlocking(io_, [&]() -> asio::awaitable<void> {
      auto w = spawnAttachWorker(io_.get_executor(), env_, "77");
      EXPECT_TRUE(w);
      if (!w) co_return;
      char buf[64];
      co_await (*w)->output().async_read_some(asio::buffer(buf), kAwait);  // greeting: started
      co_await (*w)->cleanup();
    }());
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ(readAll(errFile).find("worker args: attach-console 77") != std::string::npos, debug);
  }
}

}  // namespace
}  // namespace hv::hostd
