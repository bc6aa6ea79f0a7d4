#include "hostd/bridge/client_stream.h"

#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "hostd/bridge/loopback_forward.h"
#include "hostd/control/remoteconfig.h"
#include "hostd/daemon/test_daemon.h"
#include "internal/co/coro.h"
#include "internal/e2e/record.h"
#include "internal/launch/launch_test_env.h"
#include "internal/net/listen.h"
#include "internal/sys/test_env.h"
#include "internal/sys/test_log.h"
#include "tests/fakes/controld/fake_controld.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kToken[] = "tok-0123456789abcdef";

TEST(LoopbackTarget, Table) {
  struct Case {
    std::string_view target;
    bool ok;
  } cases[] = {
      {"localhost:22", true},    {"LOCALHOST:22", true},
      {"127.0.0.2:22", true},    {"[::1]:22", true},
      {"192.168.1.5:22", false}, {"example.com:22", false},
      {"localhost", false},      {"", false},
      {"localhost:", false},     {"[::1%lo]:22", false},
      {"::1:22", false},         {"localhost.:22", false},
  };
  for (const auto& c : cases) EXPECT_EQ(loopbackTarget(c.target), c.ok) << c.target;
}

// One client stream served by the bridge over a socket pair; the test writes the client's bytes
// and reads everything until the host closes.
class ClientStreamTest : public launch::testing::LaunchEnvTest {
 protected:
  ClientStreamTest() {
    env_.session = {.token = kToken,
                    .sessiondAddr = sys::testing::UnusedLoopbackAddress(),
                    .pool = pool_.get_executor()};
    env_.attach.pool = pool_.get_executor();
    env_.adb.registerPeer = [this](const std::string& device, const std::string& peer) {
      registered_.push_back(device + "@" + peer);
    };
  }
  ~ClientStreamTest() override { setActiveHostRC(nullptr); }

  // The bytes the host wrote before it closed the stream.
  std::string serve(std::string clientBytes, std::string peer = "") {
    std::string got;
    std::unique_ptr<net::ByteStream> client, host;
    std::tie(client, host) = net::SocketPair(io_.get_executor());
    co::RunBlocking(io_, [&]() -> asio::awaitable<void> {
      auto talk = [&]() -> asio::awaitable<void> {
        (void)co_await client->WriteAll(asio::buffer(clientBytes));
        client->ShutdownSend();
        char buf[4096];
        for (;;) {
          auto n = co_await client->ReadSome(asio::buffer(buf));
          if (!n) break;
          got.append(buf, *n);
        }
      };
      co_await (bridgeClientStream(*host, env_, "relay/test", peer) && talk());
    }());
    return got;
  }

  void activeConfig(bool requireE2E, bool blocked) {
    controld_.SetConfigParam("require_e2e", "bool", requireE2E);
    controld_.SetConfigParam("block_build", "int", blocked ? 99999999 : 0);
    auto rc = std::make_shared<HostRemoteConfig>(controld_.URL(), "", net::HttpClient(5s));
    co::RunBlocking(io_, rc->refresh());
    setActiveHostRC(rc);
  }

  fakes::FakeControld controld_;
  asio::io_context io_;
  asio::thread_pool pool_{2};  // after io_: goes first, so no blocking call outlives io_
  BridgeEnv env_;
  std::vector<std::string> registered_;
};

// A client that sends nothing, part of a record, or the magic and no handshake is closed
// unanswered at the deadline, its stream still open on its side.
TEST_F(ClientStreamTest, NoRecordInTimeClosesTheStream) {
  sys::testing::LogCapture log;
  env_.attachDeadline = 200ms;
  for (std::string bytes : {std::string(), std::string(R"({"token":"tok-)"),
                            std::string(e2e::kMagic), std::string(64 * 1024, 'x')}) {
    std::string got;
    std::unique_ptr<net::ByteStream> client, host;
    std::tie(client, host) = net::SocketPair(io_.get_executor());
    co::RunBlocking(io_, [&]() -> asio::awaitable<void> {
      auto talk = [&]() -> asio::awaitable<void> {
        (void)co_await client->WriteAll(asio::buffer(bytes));  // and it never ends its side
        char buf[4096];
        for (;;) {
          auto n = co_await client->ReadSome(asio::buffer(buf));
          if (!n) break;
          got.append(buf, *n);
        }
      };
      co_await (bridgeClientStream(*host, env_, "relay/test", "") && talk());
    }());
    EXPECT_EQ(got, "") << bytes.size();
  }
  EXPECT_TRUE(log.has("bridge: relay/test no attach record in time"));
}

// A record cut at any byte (the client ends its side before the line feed) is no record: the
// stream ends unanswered, and no service is reached.
TEST_F(ClientStreamTest, ARecordCutAtAnyByteIsAnsweredWithNothing) {
  bool served = false;
  env_.serveFiles = [&](net::ByteStream&) -> asio::awaitable<void> {
    served = true;
    co_return;
  };
  const std::string record = std::string(R"({"kind":"files","token":")") + kToken + "\"}";
  for (std::size_t cut = 0; cut <= record.size(); ++cut) {
    EXPECT_EQ(serve(record.substr(0, cut)), "") << cut;
  }
  EXPECT_FALSE(served);
  EXPECT_EQ(serve(record + "\n"), "{\"type\":\"files\",\"ok\":true}\n");
  EXPECT_TRUE(served);
}

TEST_F(ClientStreamTest, RefusalsAndRepliesByRecord) {
  const std::string t = std::string("\"token\":\"") + kToken + "\"";
  struct Case {
    std::string name;
    bool requireE2E = false, blocked = false;
    std::string bytes, peer;
    std::string reply;
  } cases[] = {
      {"required beats a wrong token", true, false,
       R"({"token":"x"})"
       "\n",
       "",
       R"({"ok":false,"error":"e2e required"})"
       "\n"},
      {"files, wrong token", false, false,
       R"({"token":"x","kind":"files"})"
       "\n",
       "",
       R"({"ok":false,"error":"unauthorized"})"
       "\n"},
      {"empty token", false, false, "{}\n", "",
       R"({"ok":false,"error":"unauthorized"})"
       "\n"},
      {"blocked after registering", false, true,
       "{" + t +
           R"(,"deviceId":"d1"})"
           "\n",
       "10.0.0.9:5000",
       R"({"ok":false,"error":"host_too_low"})"
       "\n"},
      {"forward local", false, false,
       "{" + t +
           R"(,"kind":"forward","fwdDir":"local"})"
           "\n",
       "",
       R"({"ok":false,"error":"unsupported forward direction"})"
       "\n"},
      {"forward LAN", false, false,
       "{" + t +
           R"(,"kind":"forward","fwdTarget":"192.168.1.5:22"})"
           "\n",
       "",
       R"({"ok":false,"error":"forward target not allowed"})"
       "\n"},
      {"pair-host on relay", false, false,
       "{" + t +
           R"(,"kind":"adb-pair-host"})"
           "\n",
       "",
       R"({"state":"error","msg":"adb needs a direct (P2P) connection"})"
       "\n"},
      {"adb on relay", false, false,
       "{" + t +
           R"(,"kind":"adb"})"
           "\n",
       "",
       R"({"msg":"adb needs a direct (P2P) connection","state":"error"})"
       "\n"},
      {"no daemon", false, false, "{" + t + "}\n", "",
       R"({"ok":false,"error":"sessiond unavailable"})"
       "\n"},
      {"undecodable", false, false,
       R"({"token":5})"
       "\n",
       "", ""},
      {"no line feed", false, false, "{" + t + "}", "", ""},
      {"over-long line", false, false,
       "{" + t + ",\"x\":\"" + std::string(kMaxAttachLine, 'a') + "\"}\n", "", ""},
      {"magic without identity", false, false, std::string(e2e::kMagic) + "{" + t + "}\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    activeConfig(c.requireE2E, c.blocked);
    EXPECT_EQ(serve(c.bytes, c.peer), c.reply);
  }
  EXPECT_THAT(registered_, ElementsAre("d1@10.0.0.9:5000"));
}

TEST_F(ClientStreamTest, SessionRepliesFromTheDaemon) {
  struct Case {
    std::string name;
    ipc::Response reply;
    std::string want;
  } cases[] = {
      {"resumed",
       {.ok = true, .id = "s1", .resumed = true},
       R"({"type":"session","id":"s1","resumed":true})"
       "\n"},
      {"gone",
       {.ok = false, .gone = true},
       R"({"type":"gone"})"
       "\n"},
      {"refused",
       {.ok = false, .error = "no"},
       R"({"ok":false,"error":"attach failed"})"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hostd::testing::FakeDaemon daemon([&](const ipc::Request&) { return c.reply; });
    env_.session.sessiondAddr = daemon.address();
    sys::testing::LogCapture log;
    EXPECT_EQ(serve("{\"token\":\"" + std::string(kToken) + "\",\"session\":\"s1\"}\n"), c.want);
    if (c.reply.ok) {
      EXPECT_THAT(log.text(), HasSubstr("session reattach relay/test id=s1\n"));
      EXPECT_THAT(log.text(), HasSubstr("session detach   relay/test id=s1\n"));
    }
  }
}

// After its acknowledgement the file channel gets the stream, with what the client sent after its
// record.
TEST_F(ClientStreamTest, FilesKindHandsTheStreamToTheFileChannel) {
  env_.serveFiles = [](net::ByteStream& rw) -> asio::awaitable<void> {
    std::string got;
    char buf[256];
    for (;;) {
      auto n = co_await rw.ReadSome(asio::buffer(buf));
      if (!n) break;
      got.append(buf, *n);
    }
    const std::string answer = "channel got " + got;
    (void)co_await rw.WriteAll(asio::buffer(answer));
    rw.Close();
  };
  sys::testing::LogCapture log;
  EXPECT_EQ(serve("{\"token\":\"" + std::string(kToken) + "\",\"kind\":\"files\"}\nhello"),
            "{\"type\":\"files\",\"ok\":true}\nchannel got hello");
  EXPECT_THAT(log.text(), HasSubstr("files: channel open  relay/test\n"));
  EXPECT_THAT(log.text(), HasSubstr("files: channel close relay/test\n"));
}

// A client that half-closes after its request still gets the whole reply of the target.
TEST_F(ClientStreamTest, ForwardKeepsTheReplyAfterTheClientsEnd) {
  auto listener = net::Listen(io_.get_executor(), "127.0.0.1:0");
  ASSERT_TRUE(listener);
  const std::string target = "localhost:" + std::to_string(listener->local_endpoint().port());
  std::string got;
  std::unique_ptr<net::ByteStream> client, host;
  std::tie(client, host) = net::SocketPair(io_.get_executor());
  co::RunBlocking(io_, [&]() -> asio::awaitable<void> {
    auto server = [&]() -> asio::awaitable<void> {
      auto [ec, socket] = co_await listener->async_accept(co::kAwait);
      net::TcpStream s(std::move(socket));
      std::string request;
      char buf[256];
      for (;;) {
        auto n = co_await s.ReadSome(asio::buffer(buf));
        if (!n) break;
        request.append(buf, *n);
      }
      std::string reply = "reply to " + request;
      (void)co_await s.WriteAll(asio::buffer(reply));
      s.Close();
    };
    auto talk = [&]() -> asio::awaitable<void> {
      std::string line = "{\"token\":\"" + std::string(kToken) +
                         "\",\"kind\":\"forward\",\"fwdTarget\":\"" + target + "\"}\nping";
      (void)co_await client->WriteAll(asio::buffer(line));
      client->ShutdownSend();
      char buf[256];
      for (;;) {
        auto n = co_await client->ReadSome(asio::buffer(buf));
        if (!n) break;
        got.append(buf, *n);
      }
    };
    co_await (bridgeClientStream(*host, env_, "relay/test", "") && talk() && server());
  }());
  EXPECT_EQ(got, "{\"type\":\"forward\",\"ok\":true}\nreply to ping");
}

// The magic and message 1 arrive in one write; the attach record then comes encrypted.
TEST_F(ClientStreamTest, EndToEndStartReadsTheRecordThroughTheLayer) {
  const e2e::E2EIdentity identity{
      .key = e2e::GenerateKeyPair().value(), .hostID = "host-1", .ready = true};
  std::unique_ptr<net::ByteStream> client, host;
  std::tie(client, host) = net::SocketPair(io_.get_executor());
  std::optional<P2PAttach> record;
  bool encrypted = false;
  co::RunBlocking(io_, [&]() -> asio::awaitable<void> {
    auto hostSide = [&]() -> asio::awaitable<void> {
      ClientStart s = co_await startClientStream(*host, identity, true, "relay/test");
      encrypted = s.conn != nullptr;
      record = s.record;
    };
    auto clientSide = [&]() -> asio::awaitable<void> {
      auto conn =
          co_await e2e::ClientConn(*client, {identity.key.pub.begin(), identity.key.pub.end()},
                                   e2e::GenerateKeyPair().value(), identity.hostID);
      if (!conn) co_return;
      std::string line = R"({"token":"t","kind":"files","cols":80})"
                         "\n";
      (void)co_await (*conn)->WriteAll(asio::buffer(line));
    };
    co_await (hostSide() && clientSide());
  }());
  EXPECT_TRUE(encrypted);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->kind, "files");
  EXPECT_EQ(record->cols, 80);
}

}  // namespace
}  // namespace hv::hostd
