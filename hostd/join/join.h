// The join: once the host agent has an account key it brings the PC online as a host of the
// control service and keeps it there.
//
// A join, in its order (one per process at a time; its task stays in the heartbeat loop):
//  1. Status "Signing in…"; the remote configuration is fetched and made active (usage events
//     from now on only while it says analytics_enabled).
//  2. The session daemon and its watchers, when the host agent runs the daemon itself.
//  3. Registration, every 5 s until it succeeds, with one "err" usage event per join; a key the
//     service refuses while another key is on disk re-joins with that key.
//  4. host-id.txt, the end-to-end identity and telemetry's device id, "host_online"; the agents'
//     hooks pointed at the notification program again when any are on; start on boot (the
//     one-time default, then the saved choice); the account's identity.
//  5. Under the agent context: the relay agent (when the registration names a relay), signaling
//     and the direct server (unless HARVELIN_NO_P2P), status "Online", session reports every 2 s,
//     the agent push relay (process-wide), the configuration refreshed hourly.
//  6. Heartbeats at once and every 15 s with the front port's LAN candidates and the direct port.
//     A refusal ("unauthorized") with another key on disk re-joins with it; the fourth refusal in
//     a row shows "Sign-In Expired — Sign In Again", and the next accepted heartbeat "Online".
// The agent context ends with a sign-out or a re-join; the daemon, its watchers, the push relay
// and the direct server are the process's and outlive it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/json/object.hpp>

#include "hostd/agentpush/agent_push.h"
#include "hostd/bridge/bridge_env.h"
#include "hostd/control/agent_context.h"
#include "hostd/control/controld.h"
#include "hostd/direct/direct_server.h"
#include "hostd/direct/p2p_serve.h"
#include "hostd/join/reports.h"
#include "hostd/signaling/signaling.h"
#include "internal/files/service.h"

namespace hv::hostd {

inline constexpr const char* kNoP2PEnv = "HARVELIN_NO_P2P";

// Every period of a join, for tests to shorten; the shipped defaults are the real ones.
struct JoinTimings {
  using Duration = std::chrono::steady_clock::duration;
  Duration registerRetry = std::chrono::seconds(5);
  Duration heartbeat = std::chrono::seconds(15);
  Duration configRefresh = std::chrono::hours(1);
  Duration httpTimeout = std::chrono::seconds(15);  // each control-service request
  Duration offerSetup = std::chrono::seconds(30);   // a per-offer endpoint's set-up ...
  Duration offerPunch = std::chrono::seconds(12);   // ... and its punch
  ReportTimings reports;
  SignalingTimings signaling;
  AgentPushTimings push;
};

// What a join works with: the process's services, and the pieces of other concerns it starts.
struct JoinEnv {
  std::shared_ptr<HostControld> session;
  boost::asio::any_io_executor io;                 // runs the join and its tasks (one thread)
  boost::asio::any_io_executor pool;               // blocking work
  std::shared_ptr<boost::asio::ssl::context> tls;  // for https and wss; null: the system's

  // The daemon ensured and its watchers started (once per process); run when spawnSessiond.
  std::function<boost::asio::awaitable<void>()> startDaemon;
  // What the registration tells besides name, host id and connect token. Blocking.
  std::function<HostIdentity()> identity;
  // Records a usage event (empty: the process-wide telemetry).
  std::function<void(std::string_view name, boost::json::object properties)> track;

  std::shared_ptr<const BridgeEnv> bridge;  // relay pairings and direct streams
  std::shared_ptr<files::Service> files;    // folder operations asked through signaling
  std::shared_ptr<SignalState> signalState;
  DirectServers* direct = nullptr;  // the process's direct server; none: per offer only
  DirectServerConfig directConfig;  // its settings; the bridge is filled in by the join
  p2p::ReflexiveServers reflexive;  // for per-offer endpoints
  AgentPush* push = nullptr;        // the process's push relay
  std::function<std::vector<std::string>()> mirroring;  // live console-mirroring sessions
  std::string notifyBin;                                // the notification program beside us

  JoinTimings timings;
};

// The registration's identity as the host has it: hooks on, machine id, end-to-end public key.
HostIdentity hostIdentity();

// LAN candidates of the front listener for the heartbeat: its port, "8080" when `listenAddr`
// has none.
std::vector<std::string> lanCandidates(std::string_view listenAddr);

class HostJoin : public std::enable_shared_from_this<HostJoin> {
 public:
  explicit HostJoin(JoinEnv env);

  // Runs the join with `key` in the awaiting task; returns when its agent context ends or when
  // it handed over to a re-join. Does nothing while another join runs. The join keeps this
  // object alive while it runs.
  boost::asio::awaitable<void> join(std::string key);
  // Stops the running join (if any), then joins with `key` in the awaiting task.
  boost::asio::awaitable<void> rejoin(std::string key);

 private:
  struct Run;
  static boost::asio::awaitable<void> joinAs(std::shared_ptr<HostJoin> self, std::string key,
                                             bool replace);
  boost::asio::awaitable<void> run(std::string key);
  boost::asio::awaitable<std::optional<Registration>> registerUntilDone(Run& run);
  boost::asio::awaitable<void> startAgentTasks(Run& run, const Registration& reg);
  boost::asio::awaitable<void> heartbeatLoop(Run& run);
  // The client stream bridge over the process's bridge environment.
  StreamBridge streamBridge() const;
  // The process's direct server, made and started by the first call.
  boost::asio::awaitable<std::shared_ptr<DirectServer>> directServer();
  // The host's candidates for an offer: the direct server's, else a per-offer endpoint's.
  boost::asio::awaitable<std::vector<std::string>> serveOffer(std::vector<std::string> client);
  // A refusal of `run`'s key while another key is on disk: the re-join starts in a task of its
  // own and true is returned.
  bool rejoinOnChangedKey(const Run& run, std::string_view error);

  JoinEnv env_;
};

}  // namespace hv::hostd
