// QUIC on a punched socket with the parameters every direct link uses.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "internal/quic/quic.h"

namespace hv::p2p {

namespace asio = boost::asio;

inline constexpr std::string_view kALPN = "harvelin-p2p";

// ALPN "harvelin-p2p", keep-alive 5 s, idle time-out 15 s.
quic::Config QuicConfig();

// A new ECDSA P-256 key with a self-signed certificate: serial 1, common name "harvelin-p2p",
// valid from an hour ago for 87600 hours.
net::Result<std::shared_ptr<quic::ServerCredentials>> selfSignedTLS();

// A QUIC server on `port` returning its first connection. Waiting honours cancellation. The
// connection keeps the transport alive; closing the port ends everything.
asio::awaitable<net::Result<std::shared_ptr<quic::Connection>>> ListenQUIC(
    std::shared_ptr<quic::DatagramPort> port, quic::Config config = QuicConfig());

// A QUIC client on `port` toward `peer`; the server's certificate is not checked (the
// end-to-end layer authenticates the host).
asio::awaitable<net::Result<std::shared_ptr<quic::Connection>>> DialQUIC(
    std::shared_ptr<quic::DatagramPort> port, asio::ip::udp::endpoint peer,
    quic::Config config = QuicConfig());

}  // namespace hv::p2p
