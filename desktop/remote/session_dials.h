// The dials of a terminal session, as its link machine calls them: direct (two attempts of one
// direct dial and the attach) or relay (plain, or end-to-end whenever the session has a host key:
// a pinned host never sees its connect token outside the encrypted stream).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "desktop/remote/attach.h"
#include "desktop/remote/link_machine.h"
#include "internal/p2p/endpoint.h"

namespace hv::desktop::remote {

// What the dials read of the App at every dial.
struct DialEnv {
  std::function<std::string()> regionRelay;  // the region's relay URL
  std::function<std::string()> regionStun;   // the region's reflexive server
  p2p::ReflexiveServers reflexive;           // the built-in pair
  std::string defaultRelayHost;
  std::shared_ptr<boost::asio::ssl::context> tls;  // null: the system's trust store
};

// The link machine's dial over the real paths.
DialFn sessionDials(DialEnv env);

boost::asio::awaitable<DialOutcome> dialP2P(remoteSession& s, const DialEnv& env,
                                            Clock::time_point deadline);
boost::asio::awaitable<DialOutcome> dialP2POnce(remoteSession& s, const DialEnv& env,
                                                Clock::time_point deadline);
boost::asio::awaitable<DialOutcome> dialRelay(remoteSession& s, const DialEnv& env,
                                              Clock::time_point deadline);
boost::asio::awaitable<DialOutcome> dialRelayE2E(remoteSession& s, const DialEnv& env,
                                                 Clock::time_point deadline);

// The query of a plain relay link, keys sorted: cols, config (a new shell session's
// configuration), events=1, proxy (when set), rows, session (when known), shell, target (a new
// console attach), token.
std::string relayQuery(const AttachRecord& r);

}  // namespace hv::desktop::remote
