// Hole punching: probes from the very socket a peer was offered toward every candidate of the
// other side until a probe or its acknowledgement gets through; the reachability probe of a
// host's direct port.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "internal/net/byte_stream.h"
#include "internal/p2p/candidates.h"
#include "internal/p2p/errors.h"

namespace hv::p2p {

using net::error_code;
using net::Result;
using Duration = std::chrono::steady_clock::duration;

inline constexpr std::string_view kPunchReq = "KX-PUNCH1";
inline constexpr std::string_view kPunchAck = "KX-PACK01";

// At least 9 bytes beginning with the packet; further bytes are ignored.
bool IsProbe(std::string_view datagram);
bool IsAck(std::string_view datagram);

// Candidates beyond this many are not probed: an offer from the network cannot make a peer spray
// datagrams at any number of addresses.
inline constexpr std::size_t kMaxPunchCandidates = 32;
inline constexpr std::size_t kPunchesPerSecond = 10;

// The first kMaxPunchCandidates of an offer's candidates, resolved (ResolveUDPAddrs): the rest
// are not even looked up.
asio::awaitable<std::vector<udp::endpoint>> ResolvePunchTargets(
    std::vector<std::string> candidates);

// Admits at most `perSecond` punches within any one second.
class PunchLimiter {
 public:
  explicit PunchLimiter(std::size_t perSecond) : perSecond_(perSecond) {}
  bool Admit(std::chrono::steady_clock::time_point now);
  // The one every punch of the process goes through unless told otherwise.
  static PunchLimiter& Shared();

 private:
  std::mutex mu_;
  const std::size_t perSecond_;
  std::deque<std::chrono::steady_clock::time_point> admitted_;
};

struct PunchTimings {
  Duration burst = std::chrono::milliseconds(60);   // extra rounds after the first ...
  int bursts = 2;                                   // ... this many, this far apart
  Duration tick = std::chrono::milliseconds(200);   // then one round per tick
  Duration grace = std::chrono::milliseconds(250);  // a private answer may still beat a public one
  // Which answers are taken at once; the others wait out the grace period.
  std::function<bool(const udp::endpoint&)> preferred = [](const udp::endpoint& ep) {
    return isPrivateAddr(ep);
  };
  PunchLimiter* limiter = &PunchLimiter::Shared();
};

// Punches from `socket` toward the first kMaxPunchCandidates of `candidates` (probed in list order)
// and returns the peer that answered: a preferred one at once, otherwise the first public one
// after the grace period. Errors: Errc::no_candidates, Errc::too_many_punches (the limiter
// refused; nothing was sent), Errc::punch_timed_out (also when cancelled). Nothing else may read
// the socket meanwhile; when this returns, nothing of the punch reads it any more.
asio::awaitable<Result<udp::endpoint>> Punch(udp::socket& socket,
                                             std::vector<udp::endpoint> candidates,
                                             Duration timeout, PunchTimings timings = {});

// True when `address` ("host:port") answers a probe with an acknowledgement, from exactly that
// address, within `timeout`. Attempts are `attempt` apart.
asio::awaitable<bool> ProbePort(std::string address, Duration timeout,
                                Duration attempt = std::chrono::milliseconds(400));

}  // namespace hv::p2p
