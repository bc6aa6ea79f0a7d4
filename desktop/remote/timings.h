// Every time limit and interval of remote sessions: the link machine's schedule and the budgets of
// its direct and relay dials. Tests scale them down.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace hv::desktop::remote {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;
using namespace std::chrono_literals;

// The time until `deadline`; at least a tick, as a zero limit means none to some callees.
inline Duration TimeLeft(Clock::time_point deadline) {
  return std::max(deadline - Clock::now(), Duration(1));
}

struct Timings {
  // The link machine.
  Duration openerWait = 90s;    // OpenRemoteSession waits this long for a session id or an error
  Duration directBudget = 20s;  // one direct dial (two attempts at most)
  Duration relayBudget = 12s;   // one relay dial
  int roundAttempts = 3;        // direct attempts per round ...
  Duration roundGap = 2s;       // ... this far apart
  Duration p2pBackoff = 30s;    // wait after a failed direct round, doubled up to p2pBackoffMax
  Duration p2pBackoffMax = 300s;
  Duration relayRetry = 1s;  // wait after a failed relay redial, doubled up to relayRetryMax
  Duration relayRetryMax = 15s;
  std::vector<Duration> upgradeSchedule = {8s, 25s};  // forced upgrades while on the relay
  Duration upgradeTicker = 45s;                       // upgrades gated by the back-off

  // One direct attempt.
  int p2pAttempts = 2;
  Duration signal = 12s;         // the offer to the control service
  Duration reflexiveQuery = 3s;  // each reflexive-address query
  Duration punch = 12s;          // the hole punch
  Duration quicHandshake = 6s;   // QUIC handshake and the first stream
  Duration probe = 3s;           // ProbeDirectPort

  // Relay links.
  Duration ping = 8s;  // a ping this often ...
  Duration pong = 6s;  // ... answered within this

  // Input that a link cannot take within this ends the link.
  Duration write = 10s;
};

}  // namespace hv::desktop::remote
