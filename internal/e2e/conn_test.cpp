#include "internal/e2e/conn.h"

#include <tuple>

#include <gtest/gtest.h>

#include <sodium.h>

#include "internal/e2e/test_link.h"

namespace hv::e2e {
namespace {

TEST(Conn, CarriesBothDirectionsAtOnceAndLearnsTheClientKey) {
  Link l;
  ASSERT_TRUE(l.client && l.host);
  EXPECT_EQ(l.clientStaticSeen, l.clientKey.pub);
  EXPECT_EQ(l.client->RemoteAddress(), "e2e");  // an unnamed socket pair has no address
  const auto up = Pattern(300000, 1), down = Pattern(300000, 2);
  std::vector<std::uint8_t> gotUp, gotDown;
  auto side = [&](Conn& c, const std::vector<std::uint8_t>& send,
                  std::vector<std::uint8_t>& got) -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    auto write = [&]() -> asio::awaitable<void> {
      EXPECT_FALSE(co_await c.WriteAll(asio::buffer(send)));
    };
    auto read = [&]() -> asio::awaitable<void> { got = co_await ReadN(c, send.size(), 7000); };
    co_await (write() && read());
  };
  RunBoth(l.io, side(*l.client, up, gotDown), side(*l.host, down, gotUp));
  EXPECT_EQ(gotUp, up);
  EXPECT_EQ(gotDown, down);
}

TEST(Conn, WritersNeverInterleaveRecords) {
  Link l;
  const std::vector<std::uint8_t> a(200000, 'a'), b(200000, 'b');
  auto write = [&](const std::vector<std::uint8_t>& data) -> asio::awaitable<void> {
    EXPECT_FALSE(co_await l.client->WriteAll(asio::buffer(data)));
  };
  std::vector<std::uint8_t> got;
  auto read = [&]() -> asio::awaitable<void> {
    got = co_await ReadN(*l.host, a.size() + b.size());
  };
  auto writeBoth = [&]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    co_await (write(a) && write(b));
  };
  RunBoth(l.io, writeBoth(), read());
  ASSERT_EQ(got.size(), a.size() + b.size());
  // One writer's bytes end before the other's begin.
  const auto firstB = std::find(got.begin(), got.end(), 'b') - got.begin();
  const auto firstA = std::find(got.begin(), got.end(), 'a') - got.begin();
  EXPECT_EQ(std::max(firstA, firstB), 200000);
}

TEST(Conn, ForgedRecordFailsDecryptionAndTheReadSideStaysFailed) {
  Link l;
  std::vector<std::uint8_t> forged = {0, 0, 0, 40};
  forged.resize(44, 0x5a);
  l.Write(*l.clientRaw, forged);
  l.Write(*l.client, Pattern(100, 0));
  std::array<std::uint8_t, 200> buf;
  buf.fill(0xff);
  for (int i = 0; i < 2; ++i) {
    auto r = co::RunBlocking(l.io, l.host->ReadSome(asio::buffer(buf)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "e2e: decrypt: message authentication failed");
  }
  // The record fitted the caller's buffer, which is left untouched or cleared: no unauthenticated
  // plaintext reaches the caller.
  EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 40 - kTagSize,
                          [](std::uint8_t b) { return b == 0 || b == 0xff; }));
  // The other direction is unaffected.
  l.Write(*l.host, Pattern(10, 3));
  EXPECT_EQ(co::RunBlocking(l.io, ReadN(*l.client, 10)), Pattern(10, 3));
}

// A responder without the host's private key: reads message 1 and answers with noise.
asio::awaitable<void> impostor(net::ByteStream& raw) {
  net::BufferedStream in(raw);
  char skip[kMagic.size()];
  co_await in.ReadExact(asio::buffer(skip));
  RecordReader records(in);
  co_await records.readRecord();
  std::vector<std::uint8_t> msg2(48);
  randombytes_buf(msg2.data(), msg2.size());
  co_await writeRecord(raw, msg2);
}

TEST(Conn, HandshakeFailuresNameTheirStep) {
  enum class Host { real, impostor, none };
  struct Case {
    const char* name;
    std::string clientHostID;
    int keyLength;  // of the host key the client uses; -1: another host's key
    Host host;
    std::string serverError, clientError;
  };
  const Case cases[] = {
      {"another host id", "host-2", 32, Host::real,
       "e2e: process msg1: message authentication failed", "e2e: read msg2: End of file"},
      {"another host key", "host-1", -1, Host::real,
       "e2e: process msg1: message authentication failed", "e2e: read msg2: End of file"},
      {"no host key", "host-1", 0, Host::none, "", "e2e: missing host static public key"},
      {"short host key", "host-1", 31, Host::none, "", "e2e: handshake init: bad public key"},
      {"host without the private key", "host-1", 32, Host::impostor, "",
       "e2e: process msg2 (host auth failed): message authentication failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    std::unique_ptr<net::ByteStream> clientRaw, hostRaw;
    std::tie(clientRaw, hostRaw) = net::SocketPair(io.get_executor());
    const auto hostKey = GenerateKeyPair().value();
    std::vector<std::uint8_t> pub(hostKey.pub.begin(), hostKey.pub.end());
    const auto otherKey = GenerateKeyPair().value();
    if (c.keyLength < 0) pub.assign(otherKey.pub.begin(), otherKey.pub.end());
    if (c.keyLength >= 0) pub.resize(c.keyLength);
    std::string serverError = "", clientError = "";
    auto server = [&]() -> asio::awaitable<void> {
      if (c.host == Host::impostor) co_await impostor(*hostRaw);
      if (c.host != Host::real) co_return;
      net::BufferedStream in(*hostRaw);
      char skip[kMagic.size()];
      co_await in.ReadExact(asio::buffer(skip));
      auto r = co_await ServerConn(in, hostKey, "host-1");
      if (!r) serverError = r.error().message;
      hostRaw->Close();
    };
    auto client = [&]() -> asio::awaitable<void> {
      auto r = co_await ClientConn(*clientRaw, pub, GenerateKeyPair().value(), c.clientHostID);
      if (!r) clientError = r.error().message;
    };
    RunBoth(io, server(), client());
    EXPECT_EQ(serverError, c.serverError);
    EXPECT_EQ(clientError, c.clientError);
  }
}

}  // namespace
}  // namespace hv::e2e
