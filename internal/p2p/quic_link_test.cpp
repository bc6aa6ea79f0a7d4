#include "internal/p2p/quic_link.h"

#include <gtest/gtest.h>

#include <ctime>

#include <gnutls/x509.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/co/coro.h"
#include "internal/net/udp.h"
#include "internal/p2p/punch.h"

namespace hv::p2p {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using asio::ip::make_address;
using ConnResult = net::Result<std::shared_ptr<quic::Connection>>;

TEST(SelfSignedTLS, CertificateFields) {
  auto creds = selfSignedTLS();
  ASSERT_TRUE(creds.has_value());
  const auto& der = (*creds)->Certificate();
  gnutls_x509_crt_t crt;
  ASSERT_EQ(gnutls_x509_crt_init(&crt), 0);
  gnutls_datum_t d{const_cast<unsigned char*>(der.data()), static_cast<unsigned>(der.size())};
  ASSERT_EQ(gnutls_x509_crt_import(crt, &d, GNUTLS_X509_FMT_DER), 0);
  char cn[64];
  size_t cnLen = sizeof cn;
  ASSERT_EQ(gnutls_x509_crt_get_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, 0, cn, &cnLen), 0);
  EXPECT_EQ(std::string(cn, cnLen), "harvelin-p2p");
  unsigned char serial[16];
  size_t serialLen = sizeof serial;
  ASSERT_EQ(gnutls_x509_crt_get_serial(crt, serial, &serialLen), 0);
  EXPECT_EQ(std::vector<unsigned char>(serial, serial + serialLen), std::vector<unsigned char>{1});
  unsigned bits = 0;
  EXPECT_EQ(gnutls_x509_crt_get_pk_algorithm(crt, &bits), GNUTLS_PK_ECDSA);
  gnutls_ecc_curve_t curve;
  gnutls_datum_t x{}, y{};
  ASSERT_EQ(gnutls_x509_crt_get_pk_ecc_raw(crt, &curve, &x, &y), 0);
  EXPECT_EQ(curve, GNUTLS_ECC_CURVE_SECP256R1);
  gnutls_free(x.data);
  gnutls_free(y.data);
  const auto now = std::time(nullptr);
  EXPECT_NEAR(gnutls_x509_crt_get_activation_time(crt), now - 3600, 5);
  EXPECT_NEAR(gnutls_x509_crt_get_expiration_time(crt), now + 87600LL * 3600, 5);
  unsigned verify = 0;
  EXPECT_EQ(gnutls_x509_crt_verify(crt, &crt, 1, 0, &verify), 0);
  EXPECT_EQ(verify, 0u);  // signed by its own key
  gnutls_x509_crt_deinit(crt);
}

TEST(QuicLink, PunchThenQuicOnTheSameSockets) {
  asio::io_context io;
  auto host = net::OpenUDP(io.get_executor(), 0).value();
  auto client = net::OpenUDP(io.get_executor(), 0).value();
  const udp::endpoint hostAt(make_address("127.0.0.1"), host.local_endpoint().port());
  const udp::endpoint clientAt(make_address("127.0.0.1"), client.local_endpoint().port());
  std::vector<udp::endpoint> toClient{clientAt}, toHost{hostAt};
  auto [hostPeer, clientPeer] = co::RunBlocking(
      io, asio::awaitable<std::tuple<net::Result<udp::endpoint>, net::Result<udp::endpoint>>>(
              Punch(host, toClient, 2s) && Punch(client, toHost, 2s)));
  ASSERT_TRUE(hostPeer.has_value());
  ASSERT_TRUE(clientPeer.has_value());
  EXPECT_EQ(*clientPeer, hostAt);
  const udp::endpoint punchedHost = *clientPeer;

  auto hostPort = std::make_shared<quic::UdpPort>(std::move(host));
  auto clientPort = std::make_shared<quic::UdpPort>(std::move(client));
  auto got = co::RunBlocking(io, [&]() -> asio::awaitable<std::string> {
    auto [hc, cc] = co_await (ListenQUIC(hostPort) && DialQUIC(clientPort, punchedHost));
    if (!hc || !cc) co_return "connect failed";
    auto [hs, cs] = co_await (
        (*hc)->AcceptStream() &&
            [&conn = *cc]() -> asio::awaitable<net::Result<std::unique_ptr<quic::Stream>>> {
          auto s = co_await conn->OpenStream();
          if (s) co_await (*s)->WriteAll(asio::buffer(std::string_view("attach")));
          co_return s;
        }());
    if (!hs || !cs) co_return "stream failed";
    std::array<char, 16> buf;
    auto n = co_await (*hs)->ReadSome(asio::buffer(buf));
    if (!n) co_return n.error().message();
    co_return std::string(buf.data(), *n) + " from " + (*hs)->RemoteAddress();
  }());
  EXPECT_EQ(got, "attach from " + net::EndpointText(clientAt));
}

TEST(QuicLink, ListenerRefusesAnotherAlpn) {
  asio::io_context io;
  auto hostPort = std::make_shared<quic::UdpPort>(udp::socket(io, {make_address("127.0.0.1"), 0}));
  auto clientPort =
      std::make_shared<quic::UdpPort>(udp::socket(io, {make_address("127.0.0.1"), 0}));
  auto other = QuicConfig();
  other.alpn = "h3";
  auto r = co::RunBlocking(io, [&]() -> asio::awaitable<std::variant<ConnResult, ConnResult>> {
    co_return co_await (ListenQUIC(hostPort) ||
                        DialQUIC(clientPort, hostPort->LocalEndpoint(), other));
  }());
  ASSERT_EQ(r.index(), 1u);
  ASSERT_FALSE(std::get<1>(r).has_value());
  EXPECT_EQ(std::get<1>(r).error(), quic::Errc::handshake_failed);
}

}  // namespace
}  // namespace hv::p2p
