// PCP and NAT-PMP: the request bytes, the answer checks, and whole exchanges with a gateway
// stand-in on a loopback address.
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "hostd/portmap/natpmp.h"
#include "hostd/portmap/pcp.h"
#include "internal/co/coro.h"

namespace hv::portmap {
namespace {

using Bytes = std::vector<std::uint8_t>;
using asio::ip::make_address;

constexpr PCPNonce kNonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

// A MAP answer to `request`: its fields echoed, then the result, the port and address granted.
Bytes pcpAnswer(std::span<const std::uint8_t> request, std::uint8_t result, std::uint16_t port,
                const std::string& external) {
  Bytes a(request.begin(), request.end());
  a.resize(kPCPSize);
  a[1] = 0x81;
  a[3] = result;
  a[42] = port >> 8;
  a[43] = port & 0xFF;
  auto addr = make_address(external);
  auto v6 =
      addr.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, addr.to_v4()) : addr.to_v6();
  auto bytes = v6.to_bytes();
  std::copy(bytes.begin(), bytes.end(), a.begin() + 44);
  return a;
}

TEST(PCP, RequestBytes) {
  auto r = pcpRequest(make_address("192.168.1.20"), 41800, 3600, kNonce);
  EXPECT_EQ(Bytes(r.begin(), r.end()), hex("02 01 0000 00000e10"
                                           " 00000000 00000000 0000ffff c0a80114"
                                           " 0102030405060708090a0b0c"
                                           " 11 000000 a348 a348"
                                           " 00000000 00000000 00000000 00000000"));
}

TEST(PCP, AnswerChecks) {
  const auto request = pcpRequest(make_address("192.168.1.20"), 41800, 3600, kNonce);
  const auto good = pcpAnswer(request, 0, 41800, "203.0.113.5");
  EXPECT_EQ(parsePCPAnswer(good, 41800, 3600), "203.0.113.5");
  EXPECT_EQ(parsePCPAnswer(pcpAnswer(request, 0, 41800, "2001:db8::7"), 41800, 3600),
            "2001:db8::7");
  Bytes longer = good;
  longer.resize(1100);
  EXPECT_EQ(parsePCPAnswer(longer, 41800, 3600), "203.0.113.5");
  // A deletion's answer need not name the port.
  EXPECT_EQ(parsePCPAnswer(pcpAnswer(request, 0, 0, "203.0.113.5"), 41800, 0), "203.0.113.5");

  struct Case {
    const char* what;
    Bytes answer;
  };
  std::vector<Case> bad = {
      {"short", Bytes(good.begin(), good.end() - 1)},
      {"empty", {}},
      {"result 2", pcpAnswer(request, 2, 41800, "203.0.113.5")},
      {"other port", pcpAnswer(request, 0, 41801, "203.0.113.5")},
  };
  Bytes version = good, opcode = good;
  version[0] = 1;
  opcode[1] = 0x01;
  bad.push_back({"version 1", version});
  bad.push_back({"request opcode", opcode});
  for (const auto& c : bad)
    EXPECT_EQ(parsePCPAnswer(c.answer, 41800, 3600), std::nullopt) << c.what;
}

TEST(NATPMP, AnswerChecks) {
  auto mapping = parseNATPMPAnswer(hex("00 81 0000 00000005 a348 a349 00000e10"));
  ASSERT_TRUE(mapping);
  EXPECT_EQ(mapping->op, 0x81);
  EXPECT_EQ(mapping->epoch, 5u);
  EXPECT_EQ(mapping->privatePort, 41800);
  EXPECT_EQ(mapping->mappedPort, 41801);
  EXPECT_EQ(mapping->lifetime, 3600u);
  auto address = parseNATPMPAnswer(hex("00 80 0000 00000005 cb007105"));
  ASSERT_TRUE(address);
  EXPECT_EQ(address->publicAddress.to_string(), "203.0.113.5");
  auto refused = parseNATPMPAnswer(hex("00 81 0002 00000005 a348 0000 00000000"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result, 2);

  for (const char* bad : {"", "00 81", "00 81 0000 00000005 a348 a348 0000",  // short
                          "00 80 0000 00000005 cb00", "02 81 0000 00000005 a348 a348 00000e10",
                          "00 01 0000 00000005 a348 a348 00000e10",  // a request
                          "00 85 0000 00000005 a348 a348 00000e10"}) {
    EXPECT_EQ(parseNATPMPAnswer(hex(bad)), std::nullopt) << bad;
  }
}

// Answers PCP and NAT-PMP requests on port 5351 of a loopback address of its own.
class FakeGateway {
 public:
  using Reply = std::function<std::optional<Bytes>(const Bytes& request, int index)>;

  FakeGateway(asio::io_context& io, Reply reply)
      : address_(make_address(fmt::format("127.53.{}.{}", getpid() % 250 + 1, ++instances_))),
        socket_(io, {address_, kGatewayPort}),
        reply_(std::move(reply)) {
    asio::co_spawn(io, serve(), asio::detached);
  }
  ~FakeGateway() { socket_.close(); }

  std::string address() const { return address_.to_string(); }
  std::vector<Bytes> requests;

 private:
  asio::awaitable<void> serve() {
    std::array<std::uint8_t, 1100> buf;
    for (;;) {
      asio::ip::udp::endpoint from;
      auto [ec, n] = co_await socket_.async_receive_from(asio::buffer(buf), from, co::kAwait);
      if (ec) co_return;
      requests.emplace_back(buf.begin(), buf.begin() + n);
      if (auto answer = reply_(requests.back(), static_cast<int>(requests.size()) - 1)) {
        co_await socket_.async_send_to(asio::buffer(*answer), from, co::kAwait);
      }
    }
  }

  static inline int instances_ = 0;
  asio::ip::address address_;
  asio::ip::udp::socket socket_;
  Reply reply_;
};

std::uint32_t lifetimeOf(const Bytes& pcpRequest) {
  return pcpRequest[4] << 24 | pcpRequest[5] << 16 | pcpRequest[6] << 8 | pcpRequest[7];
}

TEST(PCP, MappingKeepsItsNonceForRenewalAndRemoval) {
  asio::io_context io;
  FakeGateway gw(io, [](const Bytes& r, int) { return pcpAnswer(r, 0, 41800, "203.0.113.5"); });
  co::RunBlocking(io, [&]() -> asio::awaitable<void> {
    auto m = co_await tryPCP(gw.address(), "127.0.0.1", 41800, 1s);
    EXPECT_TRUE(m);
    if (!m) co_return;
    EXPECT_EQ(m->name, "PCP");
    EXPECT_EQ(m->wanIP, "203.0.113.5");
    EXPECT_TRUE(co_await m->renew());
    co_await m->remove();
  }());
  ASSERT_EQ(gw.requests.size(), 3u);
  const Bytes nonce(gw.requests[0].begin() + 24, gw.requests[0].begin() + 36);
  for (const auto& r : gw.requests) {
    ASSERT_EQ(r.size(), kPCPSize);
    EXPECT_EQ(Bytes(r.begin() + 24, r.begin() + 36), nonce);
  }
  EXPECT_EQ(lifetimeOf(gw.requests[0]), 3600u);
  EXPECT_EQ(lifetimeOf(gw.requests[1]), 3600u);
  EXPECT_EQ(lifetimeOf(gw.requests[2]), 0u);
}

TEST(PCP, SilentOrRefusingGatewayGivesNoMappingWithinTheLimit) {
  asio::io_context io;
  FakeGateway silent(io, [](const Bytes&, int) { return std::nullopt; });
  FakeGateway refusing(io,
                       [](const Bytes& r, int) { return pcpAnswer(r, 8, 41800, "203.0.113.5"); });
  co::RunBlocking(io, [&]() -> asio::awaitable<void> {
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(co_await tryPCP(silent.address(), "127.0.0.1", 41800, 100ms));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 100ms);
    EXPECT_LT(waited, 1s);
    EXPECT_FALSE(co_await tryPCP(refusing.address(), "127.0.0.1", 41800, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }());
}

// The answer to a NAT-PMP request: the public address, or the mapping asked for with `result`
// and `mapped` (by default the external port requested) as the granted port.
Bytes natpmpAnswerTo(const Bytes& r, std::uint16_t result = 0,
                     std::optional<std::uint16_t> mapped = std::nullopt) {
  if (r.size() == 2) return hex("00 80 0000 00000005 cb007105");
  const std::uint16_t port = mapped.value_or(r[6] << 8 | r[7]);
  return hex(fmt::format("00 {:02x} {:04x} 00000005 {:02x}{:02x} {:04x} {:02x}{:02x}{:02x}{:02x}",
                         0x80 | r[1], result, r[4], r[5], port, r[8], r[9], r[10], r[11]));
}

TEST(NATPMP, MapsRetriesRenewsAndRemoves) {
  asio::io_context io;
  // The first request goes unanswered, as if lost.
  FakeGateway gw(io, [](const Bytes& r, int i) -> std::optional<Bytes> {
    if (i == 0) return std::nullopt;
    return natpmpAnswerTo(r);
  });
  co::RunBlocking(io, [&]() -> asio::awaitable<void> {
    auto m = co_await tryNATPMP(gw.address(), 41800, 2s);
    EXPECT_TRUE(m);
    if (!m) co_return;
    EXPECT_EQ(m->name, "NAT-PMP");
    EXPECT_EQ(m->wanIP, "203.0.113.5");
    EXPECT_TRUE(co_await m->renew());
    co_await m->remove();
  }());
  const auto mapRequest = hex("00 01 0000 a348 a348 00000e10");
  ASSERT_EQ(gw.requests.size(), 5u);
  EXPECT_EQ(gw.requests[0], mapRequest);
  EXPECT_EQ(gw.requests[1], mapRequest);
  EXPECT_EQ(gw.requests[2], hex("00 00"));
  EXPECT_EQ(gw.requests[3], mapRequest);
  EXPECT_EQ(gw.requests[4], hex("00 01 0000 a348 0000 00000000"));
}

TEST(NATPMP, BadAnswersGiveNoMapping) {
  struct Case {
    const char* what;
    FakeGateway::Reply reply;
  };
  const Case cases[] = {
      {"short answer", [](const Bytes&, int) { return hex("00 81"); }},
      {"other version",
       [](const Bytes&, int) { return hex("01 81 0000 00000005 a348 a348 00000e10"); }},
      {"result 3", [](const Bytes& r, int) { return natpmpAnswerTo(r, 3); }},
      {"other port", [](const Bytes& r, int) { return natpmpAnswerTo(r, 0, 41801); }},
      {"silent", [](const Bytes&, int) { return std::optional<Bytes>(); }},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    FakeGateway gw(io, c.reply);
    co::RunBlocking(io, [&]() -> asio::awaitable<void> {
      auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(co_await tryNATPMP(gw.address(), 41800, 300ms)) << c.what;
      EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << c.what;
    }());
  }
}

}  // namespace
}  // namespace hv::portmap
