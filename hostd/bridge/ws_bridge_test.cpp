#include "hostd/bridge/ws_bridge.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/url/parse.hpp>

#include "hostd/bridge/control_msg.h"
#include "internal/co/coro.h"
#include "internal/launch/launch_test_env.h"
#include "internal/net/http_client.h"
#include "internal/sys/log.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using testing::ElementsAre;
using testing::HasSubstr;

using co::kAwait;

std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02X}", c);
  return out;
}

TEST(AtoiDefault, Table) {
  struct Case {
    std::string_view text;
    int want;
  } cases[] = {{"", 120},
               {"abc", 120},
               {"0", 120},
               {"-3", 120},
               {"+7", 7},
               {"80", 80},
               {"007", 7},
               {" 80", 120},
               {"80x", 120},
               {"++7", 120},
               {"+-7", 120},
               {"1e2", 120},
               {"99999999999999999999", 120}};
  for (const auto& c : cases) EXPECT_EQ(atoiDefault(c.text, 120), c.want) << c.text;
}

// Text messages and the frame each sends ("" for none): type byte, then the payload, in hex.
TEST(FrameForText, Table) {
  struct Case {
    std::string_view text;
    std::string frame;
  } cases[] = {
      {R"({"type":"resize","cols":200,"rows":50})", "0200C80032"},
      {R"({"type":"resize","cols":65736,"rows":50})", "0200C80032"},  // low 16 bits
      {R"({"TYPE":"Resize","Cols":1,"Rows":1})", ""},                 // "Resize" is no type
      {R"({"Type":"resize","COLS":1,"rows":2})", "0200010002"},
      {R"({"type":"resize","cols":0,"rows":50})", ""},
      {R"({"type":"resize","cols":-1,"rows":50})", ""},
      {R"({"type":"input","data":"ls\r"})", "016C730D"},
      {R"({"type":"input","data":""})", ""},
      {R"({"type":"input"})", ""},
      {R"({"type":"ping","data":"x"})", ""},
      {R"({"type":null,"data":null,"extra":[1,{"a":2}]})", ""},
      {"null", ""},
      {"{}", ""},
      {"ab\r", "0161620D"},  // not JSON: raw input
      {R"({"type":"input","data":5})", hex("\x01") + hex(R"({"type":"input","data":5})")},
      {R"({"type":"resize","cols":1.5,"rows":2})",
       hex("\x01") + hex(R"({"type":"resize","cols":1.5,"rows":2})")},
      {"[1]", "015B315D"},
      {"\"s\"", "01227322"},
      {"{} x", "017B7D2078"},
  };
  for (const auto& c : cases) {
    auto f = frameForText(c.text);
    std::string got = f ? hex(std::string(1, static_cast<char>(f->type))) + hex(f->payload) : "";
    EXPECT_EQ(got, c.frame) << c.text;
  }
}

TEST(SessionInfoMsg, KeysInOrder) {
  EXPECT_EQ(sessionInfoMsg("session", "a1", true),
            R"({"type":"session","id":"a1","resumed":true})");
  EXPECT_EQ(sessionInfoMsg("gone", "", false), R"({"type":"gone","id":"","resumed":false})");
}

// What the client saw: its messages, then how the socket ended.
struct ClientView {
  std::vector<std::string> messages;  // "text ..." or "binary ..."
  bool closeFrame = false;
  std::uint16_t code = 0;
  std::string reason;
};

// A scripted daemon on loopback: each connection's request is recorded and handed with the
// connection to the script.
class FakeDaemon {
 public:
  using Script = std::function<asio::awaitable<void>(int index, const ipc::Request&,
                                                     net::TcpStream&, net::BufferedStream&)>;
  explicit FakeDaemon(asio::io_context& io)
      : acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

  std::string address() const {
    return fmt::format("127.0.0.1:{}", acceptor_.local_endpoint().port());
  }
  void start(Script script) {
    script_ = std::move(script);
    asio::co_spawn(acceptor_.get_executor(), acceptLoop(), asio::detached);
  }
  void stop() { acceptor_.close(); }

  std::vector<ipc::Request> requests;
  std::vector<std::string> frames;  // type byte and payload in hex, in arrival order
  int closedByBridge = 0;           // connections that the bridge ended

  // Reads frames until the bridge closes the connection.
  asio::awaitable<void> recordUntilEnd(net::BufferedStream& in, std::size_t stopAfter = SIZE_MAX) {
    while (frames.size() < stopAfter) {
      auto f = co_await ipc::ReadFrame(in);
      if (!f) {
        ++closedByBridge;
        co_return;
      }
      frames.push_back(hex(std::string(1, static_cast<char>(f->type))) + hex(f->payload));
    }
  }

 private:
  asio::awaitable<void> acceptLoop() {
    for (int index = 0;; ++index) {
      auto [ec, sock] = co_await acceptor_.async_accept(kAwait);
      if (ec) co_return;
      asio::co_spawn(acceptor_.get_executor(), serve(index, std::move(sock)), asio::detached);
    }
  }
  asio::awaitable<void> serve(int index, tcp::socket sock) {
    net::TcpStream conn(std::move(sock));
    net::BufferedStream in(conn);
    auto req = co_await ipc::ReadJSONLine<ipc::Request>(in);
    if (!req) co_return;
    requests.push_back(*req);
    co_await script_(index, *req, conn, in);
  }

  tcp::acceptor acceptor_;
  Script script_;
};

asio::awaitable<void> reply(net::ByteStream& conn, const ipc::Response& r) {
  co_await ipc::WriteJSONLine(conn, r);
}

class WsBridgeTest : public launch::testing::LaunchEnvTest {
 protected:
  WsBridgeTest()
      : daemon_(io_), server_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    env_.session.token = "tok";
    env_.session.sessiondAddr = daemon_.address();
    env_.session.pool = pool_.get_executor();
    env_.attach.pool = pool_.get_executor();
    logFile_ = home() + "/log.txt";
    logFd_ = open(logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    sys::SetLogFd(logFd_);
  }
  ~WsBridgeTest() override {
    sys::SetLogFd(2);
    close(logFd_);
  }

  std::string logText() { return readFile(logFile_); }

  // Serves one bridge on our listener and runs a client with `query` that sends `after` once
  // the first message has arrived, then reads until the socket ends.
  ClientView run(std::string query, std::vector<net::WsMessage> after = {}) {
    ClientView view;
    co::RunBlocking(io_, [&]() -> asio::awaitable<void> {
      co_await (serveOne() && client(query, after, view));
    }());
    daemon_.stop();
    io_.run_for(std::chrono::milliseconds(50));
    return view;
  }

  asio::awaitable<void> serveOne() {
    auto [aec, sock] = co_await server_.async_accept(kAwait);
    auto accepted = co_await net::AcceptWs(net::Transport(std::move(sock)));
    if (!accepted) co_return;
    auto target = boost::urls::parse_origin_form(accepted->request.target()).value();
    auto& ws = accepted->conn;
    auto params = target.params();
    QueryLookup lookup = [&params](std::string_view key) {
      auto it = params.find(key);
      return it == params.end() ? std::string() : std::string((*it).value);
    };
    co_await proxyToSessiond(*ws, lookup, env_, "test/1");
    ws->CloseNow();
  }

  asio::awaitable<void> client(std::string query, std::vector<net::WsMessage> after,
                               ClientView& view) {
    auto ws = co_await net::DialWs(
        fmt::format("ws://127.0.0.1:{}/ws?{}", server_.local_endpoint().port(), query));
    EXPECT_TRUE(ws);
    if (!ws) co_return;
    for (;;) {
      auto m = co_await (*ws)->Read();
      if (!m) {
        view.closeFrame = m.error() == beast::websocket::error::closed;
        view.code = (*ws)->CloseCode();
        view.reason = (*ws)->CloseReason();
        co_return;
      }
      view.messages.push_back((m->type == net::WsType::text ? "text " : "binary ") + m->data);
      if (view.messages.size() == 1) {
        for (const auto& a : after) co_await (*ws)->Write(a.type, a.data);
      }
    }
  }

  asio::io_context io_;
  asio::thread_pool pool_{1};
  FakeDaemon daemon_;
  tcp::acceptor server_;
  BridgeEnv env_;
  std::string logFile_;
  int logFd_ = -1;
};

net::WsMessage text(std::string s) {
  return {net::WsType::text, std::move(s)};
}
net::WsMessage binary(std::string s) {
  return {net::WsType::binary, std::move(s)};
}

TEST_F(WsBridgeTest, NewSessionCarriesInputAndOutputUntilExit) {
  daemon_.start([&](int, const ipc::Request&, net::TcpStream& c,
                    net::BufferedStream& in) -> asio::awaitable<void> {
    const ipc::Response r{.ok = true, .id = "s1"};
    co_await reply(c, r);
    co_await daemon_.recordUntilEnd(in, 4);
    co_await ipc::WriteFrame(c, ipc::FrameData, "out");
    co_await ipc::WriteFrame(c, ipc::FrameEvent, R"({"type":"bell"})");
    co_await ipc::WriteFrame(c, ipc::FrameResize, "ignored");
    co_await ipc::WriteFrame(c, ipc::FrameExit, "");
    co_await daemon_.recordUntilEnd(in);
  });
  std::string config = R"({"cwd":"~/proj","bootstrap":"export A=1","env":["X=1"]})";
  auto view = run("cols=abc&rows=40&events=true&shell=sh&proxy=http%3A%2F%2Fp%3A3&config=" +
                      net::QueryEscape(config),
                  {text(R"({"type":"resize","cols":200,"rows":50})"),
                   text(R"({"type":"input","data":""})"), text(R"({"type":"other"})"),
                   text(R"({"type":"input","data":"ls\r"})"), text("ab\r"), binary("xyz")});

  EXPECT_THAT(view.messages, ElementsAre(R"(text {"type":"session","id":"s1","resumed":false})",
                                         "binary out", R"(text {"type":"bell"})"));
  EXPECT_FALSE(view.closeFrame);  // the exit closes the socket at once
  EXPECT_THAT(daemon_.frames, ElementsAre("0200C80032", "016C730D", "0161620D", "0178797A"));
  EXPECT_EQ(daemon_.closedByBridge, 1);

  ASSERT_EQ(daemon_.requests.size(), 1u);
  const ipc::Request& r = daemon_.requests[0];
  EXPECT_EQ(r.op, "attach");
  EXPECT_EQ(r.token, "tok");
  EXPECT_EQ(r.id, "");
  EXPECT_EQ(r.cols, 120);
  EXPECT_EQ(r.rows, 40);
  EXPECT_FALSE(r.events);
  EXPECT_EQ(r.shell, "sh");
  EXPECT_EQ(r.cwd, home() + "/proj");
  EXPECT_THAT(r.env, testing::Contains("X=1"));
  EXPECT_THAT(r.env, testing::Contains("http_proxy=http://p:3"));
  EXPECT_FALSE(r.cmdLine.empty());

  auto saved = sessmeta::GetConfig("s1");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->shell, "sh");
  EXPECT_EQ(saved->proxy, "http://p:3");
  EXPECT_EQ(saved->cwd, home() + "/proj");
  EXPECT_EQ(saved->bootstrap, "export A=1");
  std::string log = logText();
  EXPECT_THAT(log, HasSubstr("session start    test/1 id=s1 cols=120 rows=40\n"));
  EXPECT_THAT(log, HasSubstr("session detach   test/1 id=s1\n"));
}

TEST_F(WsBridgeTest, ConfigThatIsNotJsonRunsTheQueryShell) {
  daemon_.start([&](int, const ipc::Request&, net::TcpStream& c,
                    net::BufferedStream&) -> asio::awaitable<void> {
    const ipc::Response r{.ok = true, .id = "s2"};
    co_await reply(c, r);
    co_await ipc::WriteFrame(c, ipc::FrameExit, "");
  });
  run("shell=sh&events=1&config=not%20json");
  ASSERT_EQ(daemon_.requests.size(), 1u);
  EXPECT_EQ(daemon_.requests[0].shell, "sh");
  EXPECT_TRUE(daemon_.requests[0].events);
  EXPECT_EQ(sessmeta::GetConfig("s2")->shell, "sh");
}

TEST_F(WsBridgeTest, ResumeKeepsTheSavedConfigAndIsTakenOver) {
  sessmeta::Config cfg{.shell = "bash", .cwd = "~"};
  sessmeta::SetConfig("s9", cfg);
  daemon_.start([&](int, const ipc::Request&, net::TcpStream& c,
                    net::BufferedStream& in) -> asio::awaitable<void> {
    const ipc::Response r{.ok = true, .id = "s9", .resumed = true};
    co_await reply(c, r);
    co_await ipc::WriteFrame(c, ipc::FrameData, "replay");
    co_await ipc::WriteFrame(c, ipc::FrameKicked, "");
    co_await daemon_.recordUntilEnd(in);
  });
  auto view = run("session=s9&shell=zsh&cols=80");
  EXPECT_THAT(view.messages, ElementsAre(R"(text {"type":"session","id":"s9","resumed":true})",
                                         "binary replay", R"(text {"type":"kicked"})"));
  EXPECT_TRUE(view.closeFrame);
  EXPECT_EQ(view.code, 4001);
  EXPECT_EQ(view.reason, "taken over");
  EXPECT_EQ(daemon_.closedByBridge, 1);
  ASSERT_EQ(daemon_.requests.size(), 1u);
  EXPECT_EQ(daemon_.requests[0].id, "s9");
  EXPECT_EQ(daemon_.requests[0].cols, 80);
  EXPECT_EQ(daemon_.requests[0].cmdLine, "");
  EXPECT_EQ(sessmeta::GetConfig("s9"), cfg);
  EXPECT_THAT(logText(), HasSubstr("session reattach test/1 id=s9\n"));
}

TEST_F(WsBridgeTest, GoneSessionRerunsFromItsSavedConfig) {
  sessmeta::SetConfig("old", {.shell = "sh", .cwd = "~", .launch = "echo hi"});
  daemon_.start([&](int index, const ipc::Request&, net::TcpStream& c,
                    net::BufferedStream&) -> asio::awaitable<void> {
    if (index == 0) {
      const ipc::Response r{.ok = false, .error = "not found", .gone = true};
      co_await reply(c, r);
      co_return;
    }
    const ipc::Response r{.ok = true, .id = "new1"};
    co_await reply(c, r);
    co_await ipc::WriteFrame(c, ipc::FrameExit, "");
  });
  auto view = run("session=old&rows=33");
  EXPECT_THAT(view.messages, ElementsAre(R"(text {"type":"session","id":"new1","resumed":false})"));
  ASSERT_EQ(daemon_.requests.size(), 2u);
  const ipc::Request& again = daemon_.requests[1];
  EXPECT_EQ(again.id, "");
  EXPECT_EQ(again.rows, 33);
  EXPECT_EQ(again.shell, "sh");
  EXPECT_EQ(again.cwd, home());
  EXPECT_FALSE(again.cmdLine.empty());
  EXPECT_FALSE(sessmeta::GetConfig("old"));
  auto saved = sessmeta::GetConfig("new1");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->cwd, home());
  EXPECT_EQ(saved->launch, "echo hi");
  EXPECT_THAT(logText(), HasSubstr("session rerun    sh old=old new=new1\n"));
}

// Refusals: what the client sees, and how many daemon connections were made.
TEST_F(WsBridgeTest, RefusalsCloseWithTheirCodes) {
  struct Case {
    const char* name;
    bool savedConfig;
    ipc::Response first;
    std::optional<ipc::Response> second;
    bool goneMessage;
    std::uint16_t code;
    std::string reason;
  };
  const ipc::Response gone{.ok = false, .error = "not found", .gone = true};
  Case cases[] = {
      {"gone, nothing saved", false, gone, std::nullopt, true, 1000, "session gone"},
      {"gone, rerun refused", true, gone, ipc::Response{.error = "bad shell"}, true, 1000,
       "session gone"},
      {"refused", true, {.error = "bad shell"}, std::nullopt, false, 1011, "attach failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaemon daemon(io_);
    env_.session.sessiondAddr = daemon.address();
    if (c.savedConfig) sessmeta::SetConfig("x1", {.shell = "sh"});
    daemon.start([&](int index, const ipc::Request&, net::TcpStream& conn,
                     net::BufferedStream&) -> asio::awaitable<void> {
      co_await reply(conn, index == 0 ? c.first : *c.second);
    });
    auto view = run("session=x1");
    daemon.stop();
    std::vector<std::string> want;
    if (c.goneMessage) want.push_back(R"(text {"type":"gone","id":"","resumed":false})");
    EXPECT_EQ(view.messages, want);
    EXPECT_TRUE(view.closeFrame);
    EXPECT_EQ(view.code, c.code);
    EXPECT_EQ(view.reason, c.reason);
    EXPECT_EQ(daemon.requests.size(), c.second ? 2u : 1u);
    sessmeta::Delete("x1");
  }
}

TEST_F(WsBridgeTest, UnreachableDaemon) {
  daemon_.stop();
  auto view = run("shell=sh");
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(view.code, 1011);
  EXPECT_EQ(view.reason, "sessiond unavailable");
  EXPECT_THAT(logText(), HasSubstr("dial sessiond: dial tcp " + env_.session.sessiondAddr));
}

// Console mirroring is chosen before the daemon is asked; an unknown console is gone.
TEST_F(WsBridgeTest, MirroringRequestsGoToTheAttachBridge) {
  sessmeta::SetConfig("attach-77", {.attachTarget = "77"});
  std::vector<std::pair<std::string, std::string>> asked;
  env_.attach.start = [&](std::string_view id, std::string_view target) {
    asked.emplace_back(id, target);
    return std::optional<AttachLease>();
  };
  for (std::string query : {"shell=attach&target=1234", "session=attach-77&shell=bash"}) {
    FakeDaemon unused(io_);
    unused.start([](int, const ipc::Request&, net::TcpStream&,
                    net::BufferedStream&) -> asio::awaitable<void> { co_return; });
    env_.session.sessiondAddr = unused.address();
    auto view = run(query);
    EXPECT_THAT(view.messages, ElementsAre(R"(text {"type":"gone","id":"","resumed":false})"));
    EXPECT_EQ(view.code, 1000);
    EXPECT_EQ(view.reason, "console gone");
    unused.stop();
    EXPECT_TRUE(unused.requests.empty());
  }
  EXPECT_THAT(asked, ElementsAre(std::pair<std::string, std::string>{"", "1234"},
                                 std::pair<std::string, std::string>{"attach-77", ""}));
}

}  // namespace
}  // namespace hv::hostd
