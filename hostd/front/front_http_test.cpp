#include "hostd/front/front_http.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/thread_pool.hpp>

#include "hostd/daemon/test_daemon.h"
#include "hostd/front/test_http.h"
#include "internal/sessmeta/sessmeta.h"
#include "internal/sys/test_env.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using sys::testing::ScopedEnv;
using sys::testing::TempDir;
using testing::FakeDaemon;
using testing::Fetch;
using testing::ServerThread;

constexpr char kToken[] = "kx-front-token";

class Front : public ::testing::Test {
 protected:
  std::shared_ptr<HttpServer> make(const std::string& daemon) {
    return makeFrontServer({.token = kToken,
                            .sessiondAddr = daemon,
                            .webRoot = web_ / "web",
                            .pool = pool_.get_executor()},
                           {.readTimeout = std::chrono::milliseconds(300)});
  }

  TempDir web_;
  TempDir home_;
  ScopedEnv homeEnv_{"HOME", home_.path()};
  asio::thread_pool pool_{1};
};

TEST_F(Front, HealthAnswersEveryone) {
  ServerThread srv(make("127.0.0.1:1"));
  auto r = Fetch(srv.URL("/healthz"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");
  EXPECT_EQ(Fetch(srv.URL("/healthz"), {}, boost::beast::http::verb::post).body, "ok");
}

TEST_F(Front, KillChecksTheTokenAndForwardsToTheDaemon) {
  FakeDaemon daemon([](const ipc::Request& r) -> std::optional<ipc::Response> {
    if (r.op == "kill" && r.id == "live") return ipc::Response{.ok = true};
    return ipc::Response{.error = "not found"};
  });
  ServerThread srv(make(daemon.address()));
  const std::string bearer = std::string("Bearer ") + kToken;
  struct Case {
    std::string what, target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
  } cases[] = {
      {"no token", "/kill?session=live", {}, 401, "unauthorized\n"},
      {"wrong bearer",
       "/kill?session=live",
       {{"Authorization", "Bearer nope"}},
       401,
       "unauthorized\n"},
      {"lower-case scheme",
       "/kill?session=live",
       {{"Authorization", "bearer " + std::string(kToken)}},
       401,
       "unauthorized\n"},
      {"wrong bearer, right query token",
       std::string("/kill?session=live&token=") + kToken,
       {{"Authorization", "Bearer nope"}},
       200,
       "killed"},
      {"missing session", "/kill", {{"Authorization", bearer}}, 400, "missing session\n"},
      {"unknown session", "/kill?session=gone", {{"Authorization", bearer}}, 404, "not found\n"},
      {"killed", "/kill?session=live", {{"Authorization", bearer}}, 200, "killed"},
  };
  for (const auto& c : cases) {
    auto r = Fetch(srv.URL(c.target), c.headers);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
  }
  auto ops = daemon.requests();
  ASSERT_EQ(ops.size(), 3U) << "refused requests never reach the daemon";
  EXPECT_EQ(ops[0].token, kToken);
}

TEST_F(Front, KillForgetsTheSavedConfigurationWhateverTheReply) {
  FakeDaemon daemon([](const ipc::Request&) -> std::optional<ipc::Response> {
    return ipc::Response{.error = "not found"};
  });
  sessmeta::SetConfig("s-9", {.shell = "bash"});
  ASSERT_TRUE(sessmeta::GetConfig("s-9"));
  ServerThread srv(make(daemon.address()));
  auto r = Fetch(srv.URL(std::string("/kill?session=s-9&token=") + kToken));
  EXPECT_EQ(r.status, 404);
  EXPECT_FALSE(sessmeta::GetConfig("s-9"));
}

TEST_F(Front, KillWithTheDaemonDown) {
  std::string address;
  {
    FakeDaemon gone([](const ipc::Request&) { return ipc::Response{.ok = true}; });
    address = gone.address();
  }
  ServerThread srv(make(address));
  auto r = Fetch(srv.URL(std::string("/kill?session=x&token=") + kToken));
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, "sessiond unavailable\n");
}

TEST_F(Front, StaticFilesStayInsideTheWebFolder) {
  fs::create_directories(web_ / "web/app");
  fs::create_directories(web_ / "web/empty");
  std::ofstream(web_ / "web/index.html") << "<p>home</p>";
  std::ofstream(web_ / "web/app/main.js") << "run()";
  std::ofstream(web_ / "secret.txt") << "outside";
  fs::create_symlink(web_ / "secret.txt", web_ / "web/out.txt");
  fs::create_symlink("app/main.js", web_ / "web/in.js");
  ServerThread srv(make("127.0.0.1:1"));
  struct Case {
    std::string target;
    int status;
    std::string body, type;
  } cases[] = {
      {"/", 200, "<p>home</p>", "text/html; charset=utf-8"},
      {"/app/main.js", 200, "run()", "text/javascript; charset=utf-8"},
      {"/in.js", 200, "run()", "text/javascript; charset=utf-8"},
      {"/out.txt", 404, "404 page not found\n", ""},
      {"/../secret.txt", 400, "invalid URL path\n", ""},
      {"/app/%2e%2e/%2e%2e/secret.txt", 400, "invalid URL path\n", ""},
      {"/empty/", 404, "404 page not found\n", ""},
      {"/missing.html", 404, "404 page not found\n", ""},
  };
  for (const auto& c : cases) {
    auto r = Fetch(srv.URL(c.target));
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    if (!c.type.empty()) {
      EXPECT_EQ(r.headers[boost::beast::http::field::content_type], c.type);
    }
  }
  auto dir = Fetch(srv.URL("/app"));
  EXPECT_EQ(dir.status, 301);
  EXPECT_EQ(dir.headers[boost::beast::http::field::location], "app/");
}

TEST_F(Front, IdleClientIsDisconnectedAfterTheReadTimeOut) {
  ServerThread srv(make("127.0.0.1:1"));
  asio::io_context io;
  asio::ip::tcp::socket sock(io);
  sock.connect({asio::ip::make_address("127.0.0.1"), srv.port()});
  asio::write(sock, asio::buffer(std::string("GET /healthz HTTP/1.1\r\nHost: x\r\n")));
  auto start = std::chrono::steady_clock::now();
  char buf[64];
  boost::system::error_code ec;
  sock.read_some(asio::buffer(buf), ec);
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(Front, ShutdownLetsARequestFinishAndStopsServing) {
  auto server = HttpServer::Make();
  std::atomic<bool> started{false};
  server->Handle("/slow", [&started](HttpExchange& ex) -> asio::awaitable<void> {
    started = true;
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await ex.replyText(boost::beast::http::status::ok, "done");
  });
  ServerThread srv(server);
  // An idle keep-alive connection does not hold the shutdown up.
  asio::io_context io;
  asio::ip::tcp::socket idle(io);
  idle.connect({asio::ip::make_address("127.0.0.1"), srv.port()});

  net::HttpResponse slow;
  std::thread client([&] { slow = Fetch(srv.URL("/slow")); });
  // Shut down only once the request is being served.
  for (int i = 0; i < 1000 && !started; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(started);
  auto start = std::chrono::steady_clock::now();
  srv.Shutdown(std::chrono::seconds(5));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  client.join();
  EXPECT_EQ(slow.body, "done");
  for (int i = 0; i < 100 && srv.serveResult() == asio::error::in_progress; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(srv.serveResult()) << srv.serveResult().message();
  EXPECT_EQ(Fetch(srv.URL("/slow")).status, 0) << "no longer listening";
  char buf[8];
  boost::system::error_code ec;
  idle.read_some(asio::buffer(buf), ec);
  EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace hv::hostd
