// The end-to-end layer against flynn/noise over loopback TCP, in both roles.
#include <gtest/gtest.h>

#include <sodium.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/e2e/conn.h"
#include "internal/e2e/test_link.h"
#include "internal/net/asio_stream.h"
#include "tests/interop/noise/child_process.h"

namespace hv::e2e {
namespace {

using namespace std::chrono_literals;
using hv::testing::ChildProcess;
using hv::testing::NoisePeerPath;
constexpr std::size_t kMiB = 1 << 20;
constexpr const char* kHostID = "host-42";

std::string b64(const Key& k) {
  char out[sodium_base64_ENCODED_LEN(kKeySize, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(out, sizeof out, k.data(), k.size(), sodium_base64_VARIANT_ORIGINAL);
  return out;
}

// Runs `task` with a safety limit, so that a peer that never connects fails the test instead of
// hanging it.
void RunWithLimit(asio::io_context& io, asio::awaitable<void> task) {
  using namespace asio::experimental::awaitable_operators;
  auto limit = [&]() -> asio::awaitable<void> {
    asio::steady_timer t(io, 60s);
    co_await t.async_wait(asio::use_awaitable);
    ADD_FAILURE() << "timed out";
  };
  co::RunBlocking(io, [](auto task, auto limit) -> asio::awaitable<void> {
    co_await (std::move(task) || std::move(limit));
  }(std::move(task), limit()));
}

// Sends 1 MiB of seed `send` while reading 1 MiB that must be seed `expect`, as the Go peer does.
asio::awaitable<void> exchange(Conn& c, int send, int expect) {
  using namespace asio::experimental::awaitable_operators;
  const auto out = Pattern(kMiB, send);
  std::vector<std::uint8_t> got;
  auto write = [&]() -> asio::awaitable<void> {
    EXPECT_FALSE(co_await c.WriteAll(asio::buffer(out)));
  };
  auto read = [&]() -> asio::awaitable<void> { got = co_await ReadN(c, kMiB, 50000); };
  co_await (write() && read());
  EXPECT_TRUE(got == Pattern(kMiB, expect)) << "received " << got.size() << " bytes";
}

struct Ours {
  asio::io_context io;
  KeyPair hostKey = GenerateKeyPair().value();
  KeyPair clientKey = GenerateKeyPair().value();
  asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
  std::string Address() const {
    return "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  }

  // Accepts one connection and answers its handshake; the error text, or "" after `then`.
  asio::awaitable<std::string> Serve(std::function<asio::awaitable<void>(Accepted&)> then) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return ec.message();
    net::TcpStream raw(std::move(socket));
    net::BufferedStream in(raw);
    auto magic = co_await PeekMagic(in);
    if (!magic || !*magic) co_return "no magic";
    char skip[kMagic.size()];
    co_await in.ReadExact(asio::buffer(skip));
    auto r = co_await ServerConn(in, hostKey, kHostID);
    if (!r) co_return r.error().message;
    co_await then(*r);
    co_return "";
  }

  // Dials the Go responder; the error text, or "" after the exchange.
  asio::awaitable<std::string> Dial(std::string address, Key hostPub, std::string hostID) {
    auto raw = co_await net::DialTCP(address);
    if (!raw) co_return raw.error().message();
    auto c = co_await ClientConn(**raw, {hostPub.begin(), hostPub.end()}, clientKey, hostID);
    if (!c) co_return c.error().message;
    co_await exchange(**c, 1, 2);
    co_return "";
  }
};

TEST(NoiseInterop, GoInitiatorAgainstOurResponder) {
  Ours ours;
  auto peer = ChildProcess::Start(NoisePeerPath(),
                                  {"-dial", ours.Address(), "-host-id", kHostID, "-host-pub",
                                   b64(ours.hostKey.pub), "-priv", b64(ours.clientKey.priv)});
  ASSERT_TRUE(peer);
  RunWithLimit(ours.io, [&]() -> asio::awaitable<void> {
    const auto err = co_await ours.Serve([&](Accepted& a) -> asio::awaitable<void> {
      EXPECT_EQ(a.clientStatic, ours.clientKey.pub);
      co_await exchange(*a.conn, 2, 1);
    });
    EXPECT_EQ(err, "");
  }());
  std::string stderrText;
  EXPECT_EQ(peer->Wait(&stderrText), 0) << stderrText;
}

TEST(NoiseInterop, OurInitiatorAgainstGoResponder) {
  Ours ours;
  auto peer = ChildProcess::Start(
      NoisePeerPath(), {"-listen", "-host-id", kHostID, "-priv", b64(ours.hostKey.priv)});
  ASSERT_TRUE(peer);
  const std::string line = peer->ReadLine();
  ASSERT_TRUE(line.starts_with("listening ")) << line;
  RunWithLimit(ours.io, [&]() -> asio::awaitable<void> {
    EXPECT_EQ(co_await ours.Dial(line.substr(10), ours.hostKey.pub, kHostID), "");
  }());
  std::string stderrText;
  EXPECT_EQ(peer->Wait(&stderrText), 0) << stderrText;
}

TEST(NoiseInterop, WrongHostIDOrKeyFails) {
  struct Case {
    const char* name;
    bool goInitiates;
    std::string hostID;
    bool otherKey;
    std::string ourError, goError;
  };
  const Case cases[] = {
      {"go uses another host id", true, "host-43", false,
       "e2e: process msg1: message authentication failed", "read msg2: EOF"},
      {"go uses another host key", true, kHostID, true,
       "e2e: process msg1: message authentication failed", "read msg2: EOF"},
      {"we use another host id", false, "host-43", false, "e2e: read msg2: End of file",
       "process msg1: chacha20poly1305: message authentication failed"},
      {"we use another host key", false, kHostID, true, "e2e: read msg2: End of file",
       "process msg1: chacha20poly1305: message authentication failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ours ours;
    const Key usedPub = c.otherKey ? GenerateKeyPair()->pub : ours.hostKey.pub;
    std::string ourError;
    std::unique_ptr<ChildProcess> peer;
    if (c.goInitiates) {
      peer = ChildProcess::Start(NoisePeerPath(), {"-dial", ours.Address(), "-host-id", c.hostID,
                                                   "-host-pub", b64(usedPub)});
      ASSERT_TRUE(peer);
      RunWithLimit(ours.io, [&]() -> asio::awaitable<void> {
        ourError = co_await ours.Serve([](Accepted&) -> asio::awaitable<void> { co_return; });
      }());
    } else {
      peer = ChildProcess::Start(NoisePeerPath(),
                                 {"-listen", "-host-id", kHostID, "-priv", b64(ours.hostKey.priv)});
      ASSERT_TRUE(peer);
      const std::string line = peer->ReadLine();
      ASSERT_TRUE(line.starts_with("listening ")) << line;
      RunWithLimit(ours.io, [&]() -> asio::awaitable<void> {
        ourError = co_await ours.Dial(line.substr(10), usedPub, c.hostID);
      }());
    }
    EXPECT_EQ(ourError, c.ourError);
    std::string goError;
    EXPECT_EQ(peer->Wait(&goError), 1);
    EXPECT_NE(goError.find(c.goError), std::string::npos) << goError;
  }
}

}  // namespace
}  // namespace hv::e2e
