// The direct path to a host agent, shared by terminal sessions, file connections and forwards.
//
// One direct attempt (dialDirect), in order:
//  1. a UDP socket on all local addresses, port chosen by the system;
//  2. candidates: the LAN addresses with that port, then the reflexive ones (the region's server
//     with one query, else the built-in pair, which also predicts a symmetric NAT's ports);
//  3. the offer to the control service (POST /signal/connect), answered with the host's candidates;
//  4. the punch toward them (peers whose QUIC failed before are left out unless that leaves none);
//  5. QUIC on the punched socket toward the peer that answered, and one stream;
//  6. the end-to-end handshake on that stream when the host's key is known.
// The stream then carries the caller's attach record. Every failure closes what was opened.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "desktop/remote/host_stream.h"
#include "desktop/remote/timings.h"
#include "internal/e2e/noise.h"
#include "internal/p2p/endpoint.h"
#include "internal/quic/port.h"
#include "internal/quic/quic.h"

namespace hv::desktop::remote {

struct DirectTarget {
  std::string ctlBase;       // the control service's base URL
  std::string accountToken;  // its bearer key
  std::string hostId;
  std::optional<e2e::Key> hostKey;
  std::string regionStun;           // the region's reflexive server ("host:port"), or ""
  p2p::ReflexiveServers reflexive;  // the built-in pair, used without a region server
  std::shared_ptr<boost::asio::ssl::context> tls;  // for an https control service
  Timings timings;
};

// The offer: {"hostId":..,"offer":{"candidates":[..]}}; the answer's candidates, else "signal: "
// and its error, else "no host candidates". The answer is read whatever the status, up to 64 KiB.
boost::asio::awaitable<TextResult<std::vector<std::string>>> signalConnect(
    const DirectTarget& target, const std::vector<std::string>& candidates,
    Clock::time_point deadline);

struct QuicDialed {
  std::shared_ptr<quic::Connection> conn;
  std::unique_ptr<quic::Stream> stream;
};
// QUIC toward `peer` on `port` and one stream, within `limit` (and the deadline): else
// "quic handshake timed out".
boost::asio::awaitable<TextResult<QuicDialed>> dialQUICTimeout(
    Clock::time_point deadline, std::shared_ptr<quic::DatagramPort> port,
    boost::asio::ip::udp::endpoint peer, Duration limit);

// One direct attempt (steps 1 to 6 above). `badPeers`, when given, is read and grows by the peer
// of a failed QUIC handshake. The stream's close action closes the QUIC connection (code 0), its
// release closes the UDP socket.
boost::asio::awaitable<TextResult<std::unique_ptr<HostStream>>> dialDirect(
    const DirectTarget& target, Clock::time_point deadline, std::set<std::string>* badPeers);

// "ip:port", the address in brackets when it holds a colon; nullopt for an empty ip or a port of
// 0 or less.
std::optional<std::string> directPortAddress(const std::string& ip, std::int64_t port);

}  // namespace hv::desktop::remote
