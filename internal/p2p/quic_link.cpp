#include "internal/p2p/quic_link.h"

namespace hv::p2p {

quic::Config QuicConfig() {
  quic::Config c;
  c.alpn = std::string(kALPN);
  c.keepAlive = std::chrono::seconds(5);
  c.idleTimeout = std::chrono::seconds(15);
  return c;
}

net::Result<std::shared_ptr<quic::ServerCredentials>> selfSignedTLS() {
  return quic::ServerCredentials::SelfSigned(
      {std::string(kALPN), 1, std::chrono::hours(-1), std::chrono::hours(87600)});
}

asio::awaitable<net::Result<std::shared_ptr<quic::Connection>>> ListenQUIC(
    std::shared_ptr<quic::DatagramPort> port, quic::Config config) {
  auto creds = selfSignedTLS();
  if (!creds) co_return creds.error();
  quic::Endpoint ep(std::move(port), std::move(config));
  ep.Listen(std::move(*creds));
  co_return co_await ep.Accept();
}

asio::awaitable<net::Result<std::shared_ptr<quic::Connection>>> DialQUIC(
    std::shared_ptr<quic::DatagramPort> port, asio::ip::udp::endpoint peer, quic::Config config) {
  quic::Endpoint ep(std::move(port), std::move(config));
  co_return co_await ep.Dial(peer);
}

}  // namespace hv::p2p
