#include "internal/net/ws_conn.h"
#include "internal/co/coro.h"

#include <openssl/sha.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/error.hpp>

#include "internal/net/http_client.h"

namespace hv::net {
namespace {

using co::RunBlocking;

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using testing::ElementsAre;

using co::kAwait;

// The websockets package of the Python that Debian installs.
class PyPeer {
 public:
  explicit PyPeer(const std::vector<std::string>& args) {
    std::string cmd = "/usr/bin/python3 '" HV_SOURCE_DIR "/internal/net/ws_peer.py'";
    for (const auto& a : args) cmd += " '" + a + "'";
    f_ = popen((cmd + " 2>&1").c_str(), "r");
  }
  ~PyPeer() { Finish(); }

  std::string Line() {
    char buf[4096];
    if (!f_ || !fgets(buf, sizeof buf, f_)) return "";
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // Every remaining line, once the peer has exited.
  std::vector<std::string> Finish() {
    std::vector<std::string> lines;
    if (!f_) return lines;
    for (std::string l = Line(); !l.empty(); l = Line()) lines.push_back(l);
    pclose(f_);
    f_ = nullptr;
    return lines;
  }

 private:
  FILE* f_ = nullptr;
};

std::string bytesOf(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 256);
  return s;
}

std::string sha256Hex(std::string_view s) {
  unsigned char h[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), h);
  std::string out;
  for (unsigned char c : h) out += fmt::format("{:02x}", c);
  return out;
}

std::string shown(const WsMessage& m) {
  if (m.type == WsType::text) return "text " + m.data;
  return fmt::format("binary {} {}", m.data.size(), sha256Hex(m.data));
}

int servedPort(PyPeer& peer) {
  std::string line = peer.Line();
  EXPECT_TRUE(line.starts_with("port ")) << line;
  return line.starts_with("port ") ? std::stoi(line.substr(5)) : 0;
}

asio::awaitable<Result<std::unique_ptr<WsConn>>> dial(std::string url) {
  co_return co_await DialWs(std::move(url));
}

// Writers, pings and a close race each other: the queue keeps every frame whole and in order.
TEST(WsConnTest, ConcurrentSendersAgainstRealServer) {
  PyPeer peer({"serve", "1"});
  int port = servedPort(peer);
  asio::io_context io;
  std::vector<std::string> sent, echoed;
  int pongs = 0;
  RunBlocking(io, [&]() -> asio::awaitable<void> {
    auto c = co_await dial(fmt::format("ws://127.0.0.1:{}/echo", port));
    EXPECT_TRUE(c) << c.error().message();
    if (!c) co_return;
    WsConn& ws = **c;
    ws.OnPong([&](std::string_view p) {
      EXPECT_EQ(p, "k");
      ++pongs;
    });
    constexpr int kWriters = 4, kEach = 40;
    auto writer = [&](int w) -> asio::awaitable<void> {
      for (int i = 0; i < kEach; ++i) {
        WsMessage m;
        m.type = i % 2 ? WsType::binary : WsType::text;
        m.data = m.type == WsType::text ? fmt::format("w{} m{}", w, i) : bytesOf(1 + i * 997 + w);
        sent.push_back(shown(m));
        EXPECT_FALSE(co_await ws.Write(m.type, m.data));
      }
    };
    auto pinger = [&]() -> asio::awaitable<void> {
      for (int i = 0; i < 20; ++i) EXPECT_FALSE(co_await ws.Ping("k"));
    };
    auto reader = [&]() -> asio::awaitable<void> {
      while (echoed.size() < kWriters * kEach) {
        auto m = co_await ws.Read();
        if (!m) co_return;
        echoed.push_back(shown(*m));
      }
    };
    co_await (writer(0) && writer(1) && writer(2) && writer(3) && pinger() && reader());

    // The server pings back; the pong comes from our read.
    EXPECT_FALSE(co_await ws.Write(WsType::text, "ping?"));
    auto answer = co_await ws.Read();
    EXPECT_TRUE(answer && answer->data == "pong ok");
    EXPECT_FALSE(co_await ws.Close(4001, "taken over"));
  }());
  EXPECT_EQ(echoed, sent);
  EXPECT_EQ(pongs, 20);
  EXPECT_THAT(peer.Finish(), ElementsAre("closed 4001 taken over"));
}

TEST(WsConnTest, PeerCloseAndDropAreSeenByRead) {
  struct Case {
    std::string command;
    bool closeFrame;
    std::uint16_t code;
    std::string reason;
  };
  for (const Case& c : {Case{"close:4000:bye now", true, 4000, "bye now"},
                        Case{"close:1000:", true, 1000, ""}, Case{"drop", false, 0, ""}}) {
    PyPeer peer({"serve", "1"});
    int port = servedPort(peer);
    asio::io_context io;
    RunBlocking(io, [&]() -> asio::awaitable<void> {
      auto ws = co_await dial(fmt::format("ws://127.0.0.1:{}/", port));
      EXPECT_TRUE(ws);
      if (!ws) co_return;
      EXPECT_FALSE(co_await (*ws)->Write(WsType::text, c.command));
      auto m = co_await (*ws)->Read();
      EXPECT_FALSE(m) << c.command;
      if (m) co_return;
      EXPECT_EQ(m.error() == beast::websocket::error::closed, c.closeFrame) << m.error().message();
      EXPECT_EQ((*ws)->CloseCode(), c.code);
      EXPECT_EQ((*ws)->CloseReason(), c.reason);
      // The connection is finished: further sends fail at once.
      EXPECT_TRUE(co_await (*ws)->Write(WsType::text, "late"));
    }());
    peer.Finish();
  }
}

// Our side as the server, the Python client as the peer.
class WsServerTest : public testing::Test {
 protected:
  WsServerTest() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
  std::string url(std::string_view path) {
    return fmt::format("ws://127.0.0.1:{}{}", acceptor_.local_endpoint().port(), path);
  }
  // Accepts one connection, reads its upgrade request and completes it.
  asio::awaitable<std::unique_ptr<WsConn>> acceptOne(std::string* target = nullptr) {
    auto [aec, sock] = co_await acceptor_.async_accept(kAwait);
    EXPECT_FALSE(aec);
    auto ws = co_await AcceptWs(Transport(std::move(sock)));
    EXPECT_TRUE(ws);
    if (!ws) co_return nullptr;
    if (target) *target = std::string(ws->request.target());
    co_return std::move(ws->conn);
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
};

TEST_F(WsServerTest, EchoThenCloseOrDrop) {
  struct Case {
    bool hard;
    std::string expectClose;
  };
  for (const Case& c : {Case{false, "closed 1008 unauthorized"}, Case{true, "closed 1006 "}}) {
    PyPeer peer({"client", url("/ws?cols=80&token=a%20b"), "t:hello", "b:70000"});
    std::string target;
    RunBlocking(io_, [&]() -> asio::awaitable<void> {
      auto ws = co_await acceptOne(&target);
      if (!ws) co_return;
      for (int i = 0; i < 2; ++i) {
        auto m = co_await ws->Read();
        EXPECT_TRUE(m);
        if (!m) co_return;
        EXPECT_EQ(m->type, i == 0 ? WsType::text : WsType::binary);
        EXPECT_FALSE(co_await ws->Write(m->type, m->data));
      }
      if (c.hard) {
        ws->CloseNow();
        ws->CloseNow();
      } else {
        EXPECT_FALSE(co_await ws->Close(1008, "unauthorized"));
      }
    }());
    EXPECT_EQ(target, "/ws?cols=80&token=a%20b");
    EXPECT_THAT(
        peer.Finish(),
        ElementsAre("text hello", "binary 70000 " + sha256Hex(bytesOf(70000)), c.expectClose));
  }
}

TEST_F(WsServerTest, ReadLimitRefusesLargerMessages) {
  PyPeer peer({"client", url("/"), "b:1000", "b:1001"});
  RunBlocking(io_, [&]() -> asio::awaitable<void> {
    auto ws = co_await acceptOne();
    if (!ws) co_return;
    ws->SetReadLimit(1000);
    auto ok = co_await ws->Read();
    EXPECT_TRUE(ok && ok->data.size() == 1000);
    auto big = co_await ws->Read();
    EXPECT_EQ(big.error(), beast::websocket::error::message_too_big);
  }());
  EXPECT_THAT(peer.Finish(), ElementsAre("closed 1009 "));
}

TEST_F(WsServerTest, RefusedUpgradeReportsStatus) {
  int status = 0;
  Result<std::unique_ptr<WsConn>> got = std::unique_ptr<WsConn>();
  RunBlocking(io_, [&]() -> asio::awaitable<void> {
    auto refuse = [&]() -> asio::awaitable<void> {
      auto [aec, sock] = co_await acceptor_.async_accept(kAwait);
      beast::flat_buffer buf;
      http::request<http::string_body> req;
      co_await http::async_read(sock, buf, req, kAwait);
      http::response<http::string_body> res{http::status::unauthorized, 11};
      res.body() = "unauthorized\n";
      res.prepare_payload();
      co_await http::async_write(sock, res, kAwait);
    };
    auto client = [&]() -> asio::awaitable<void> {
      const WsDialOptions none;
      got = co_await DialWs(url("/ws"), none, &status);
    };
    co_await (refuse() && client());
  }());
  EXPECT_EQ(got.error(), beast::websocket::error::upgrade_declined);
  EXPECT_EQ(status, 401);
}

TEST_F(WsServerTest, DialTimeoutAndPlainOnlyOnLoopback) {
  Result<std::unique_ptr<WsConn>> got = std::unique_ptr<WsConn>();
  tcp::socket silent(io_);
  RunBlocking(io_, [&]() -> asio::awaitable<void> {
    auto hold = [&]() -> asio::awaitable<void> {
      auto [aec, sock] = co_await acceptor_.async_accept(kAwait);
      silent = std::move(sock);  // accepted, never answered
    };
    WsDialOptions opts;
    opts.timeout = std::chrono::milliseconds(200);
    auto client = [&]() -> asio::awaitable<void> { got = co_await DialWs(url("/"), opts); };
    co_await (hold() && client());
  }());
  EXPECT_EQ(got.error(), beast::error::timeout);

  RunBlocking(io_, [&]() -> asio::awaitable<void> {
    auto far = co_await DialWs("ws://192.0.2.1:80/");
    EXPECT_EQ(far.error(), boost::system::errc::protocol_not_supported);
    auto bad = co_await DialWs("http://127.0.0.1:1/");
    EXPECT_EQ(bad.error(), asio::error::invalid_argument);
  }());
}

// A certificate for 127.0.0.1 made with the openssl tool, in a folder removed afterwards.
class TlsFiles {
 public:
  TlsFiles() {
    char tmpl[] = "/tmp/hv-wstls-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::string cmd = fmt::format(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=hv-test -addext subjectAltName=IP:127.0.0.1 -keyout {0}/key.pem "
        "-out {0}/cert.pem >/dev/null 2>&1",
        dir_);
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(cert());
    std::stringstream ss;
    ss << in.rdbuf();
    pem_ = ss.str();
  }
  ~TlsFiles() { std::filesystem::remove_all(dir_); }
  std::string cert() const { return dir_ + "/cert.pem"; }
  std::string key() const { return dir_ + "/key.pem"; }
  const std::string& pem() const { return pem_; }

 private:
  std::string dir_, pem_;
};

TEST(WsConnTlsTest, DialVerifiesTheServer) {
  TlsFiles files;
  PyPeer peer({"serve", "1", files.cert(), files.key()});
  int port = servedPort(peer);
  asio::io_context io;
  RunBlocking(io, [&]() -> asio::awaitable<void> {
    std::string url = fmt::format("wss://127.0.0.1:{}/", port);
    auto untrusted = co_await DialWs(url);
    EXPECT_FALSE(untrusted);
    WsDialOptions opts;
    opts.tls = TlsContextWithCA(files.pem()).value();
    auto ws = co_await DialWs(url, opts);
    EXPECT_TRUE(ws) << ws.error().message();
    if (!ws) co_return;
    EXPECT_FALSE(co_await (*ws)->Write(WsType::binary, bytesOf(300000)));
    auto m = co_await (*ws)->Read();
    EXPECT_TRUE(m && m->data == bytesOf(300000));
    EXPECT_FALSE(co_await (*ws)->Close(1000, ""));
  }());
  // The refused TLS handshake never reached the server's handler.
  EXPECT_THAT(peer.Finish(), testing::Contains("closed 1000 "));
}

TEST(WsConnTlsTest, AcceptAfterOurTlsHandshake) {
  TlsFiles files;
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  ssl::context server(ssl::context::tls_server);
  server.use_certificate_chain_file(files.cert());
  server.use_private_key_file(files.key(), ssl::context::pem);
  PyPeer peer({"client", fmt::format("wss://127.0.0.1:{}/t", acceptor.local_endpoint().port()),
               files.cert(), "t:over tls"});
  RunBlocking(io, [&]() -> asio::awaitable<void> {
    auto [aec, sock] = co_await acceptor.async_accept(kAwait);
    Transport tls(TlsStream(beast::tcp_stream(std::move(sock)), server));
    auto hec = co_await tls.Handshake(ssl::stream_base::server);
    EXPECT_FALSE(hec) << hec.message();
    auto ws = co_await AcceptWs(std::move(tls));
    EXPECT_TRUE(ws);
    if (!ws) co_return;
    auto m = co_await ws->conn->Read();
    EXPECT_TRUE(m && m->data == "over tls");
    EXPECT_FALSE(co_await ws->conn->Write(WsType::text, "back"));
    EXPECT_FALSE(co_await ws->conn->Close(1000, "done"));
  }());
  EXPECT_THAT(peer.Finish(), ElementsAre("text back", "closed 1000 done"));
}

}  // namespace
}  // namespace hv::net
