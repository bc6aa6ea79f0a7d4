// The host's direct port: one long-lived UDP socket on which clients' probes are answered, the
// host's reflexive queries are made and a QUIC server accepts clients for the life of the process.
//
// One read loop is the socket's only reader. It sorts every datagram without ever waiting:
//   "KX-PUNCH1..."  answered with "KX-PACK01" from the direct port
//   "KX-PACK01..."  dropped
//   "KX-STUN1..."   from a server a query waits on: its text from the tenth byte on, to the
//                   reflexive answers (8 wait at most); from anyone else dropped
//   anything else   to QUIC (DemuxPort::kCapacity wait at most); the rest is dropped
// The loop ends only when the endpoint closes; failed reads are retried.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "internal/net/byte_stream.h"
#include "internal/p2p/candidates.h"
#include "internal/p2p/punch.h"
#include "internal/p2p/quic_link.h"
#include "internal/quic/quic.h"

namespace hv::p2p {

using Duration = std::chrono::steady_clock::duration;

// How reachable the host is from outside, as the heartbeat reports it.
enum class Publicness {
  unknown = 0,  // the first reflexive-address server did not answer
  nated = 1,    // answered, but the port is not shown to be kept across destinations
  cone = 2,     // both servers saw the same public port, not the socket's own
  direct = 3,   // the public IP is this machine's, or both saw the socket's own port
};
// "unknown", "nated", "cone", "direct"; any other value is "unknown".
std::string_view Word(Publicness p);

enum class DatagramKind { probe, ack, reflexiveAnswer, quic };
DatagramKind Classify(std::string_view datagram);
// The text of a reflexive answer from its tenth byte on, untrimmed; empty for 9 bytes or fewer.
std::string ReflexiveAnswerText(std::string_view datagram);

struct Discovery {
  std::vector<std::string> candidates;  // LAN candidates, then the reflexive one when answered
  Publicness publicness = Publicness::unknown;
};

// The direct port's QUIC: QuicConfig, with bounds on the connections kept for peers that have
// proven nothing yet.
inline constexpr std::size_t kMaxDirectConnections = 256;
inline constexpr std::size_t kMaxDirectConnectionsPerSource = 32;
quic::Config DirectPortQuicConfig();

struct SharedEndpointOptions {
  quic::Config quic = DirectPortQuicConfig();
  int punchBursts = 5;
  Duration punchGap = std::chrono::milliseconds(120);
  Duration reflexiveTimeout = std::chrono::seconds(3);   // per server in Discover
  PunchLimiter* punchLimiter = &PunchLimiter::Shared();  // shared with the per-offer punches
  std::function<bool(std::string_view ip)> onLocalInterface = ipOnLocalInterface;
  std::function<std::vector<std::string>(int port)> lanCandidates = LocalCandidates;
};

class SharedEndpoint {
 public:
  static constexpr std::size_t kReflexiveQueue = 8;
  static constexpr std::size_t kReadBuffer = 65536;  // no datagram is ever cut

  // Binds all local addresses (IPv6 with IPv4 mapped in, else IPv4) on `port` (0: the system
  // chooses; outside 0..65535: an error), makes the QUIC listener's certificate and starts the read
  // loop on `ex`. On failure no socket stays open.
  static net::Result<std::unique_ptr<SharedEndpoint>> Open(asio::any_io_executor ex,
                                                           std::int64_t port,
                                                           SharedEndpointOptions options = {});
  ~SharedEndpoint();  // closes
  SharedEndpoint(const SharedEndpoint&) = delete;
  SharedEndpoint& operator=(const SharedEndpoint&) = delete;

  // The next QUIC connection whose handshake has completed; an error once closed.
  asio::awaitable<net::Result<std::shared_ptr<quic::Connection>>> Accept();
  int Port() const;
  // Probes the first kMaxPunchCandidates in order, punchBursts times punchGap apart, in the
  // background; nothing when the punch limiter refuses.
  void Punch(std::vector<udp::endpoint> candidates);
  // The server's answer after the prefix, trimmed; empty on any failure. Only an answer from
  // `server` that is a candidate text (IsCandidateText) counts; others are dropped. One stale
  // answer is dropped first.
  asio::awaitable<std::string> reflexive(udp::endpoint server, Duration timeout);
  // Candidates and publicness from `server1` and, when given, `server2` (one after the other).
  asio::awaitable<Discovery> Discover(udp::endpoint server1, std::optional<udp::endpoint> server2);
  // Once: ends the punches, the reflexive waits, every QUIC connection and the read loop, and
  // closes the socket. Later calls do nothing.
  void Close();

  struct Counters {
    std::uint64_t probesAnswered = 0, quicDropped = 0, reflexiveDropped = 0, readErrors = 0;
  };
  Counters Stats() const;

  struct State;

 private:
  explicit SharedEndpoint(std::shared_ptr<State> st) : st_(std::move(st)) {}
  std::shared_ptr<State> st_;
};

}  // namespace hv::p2p
