// The host agent once its process is set up (log, flags, connect token, secrets taken from the
// environment): the io thread and the blocking pool, telemetry, the session daemon in local mode,
// the front listener, then one of three modes, then the tray on the main thread until it closes.
//
//   local           -controld ""            the front listener and the daemon only
//   relay only      -controld "" -relay U   also the relay agent for -host-id
//   control service -controld U (default)   the account key, the single-instance lock on the
//                                           loopback control port, sign-in and the join
#pragma once

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "hostd/adb/peer_services.h"
#include "hostd/agentpush/agent_push.h"
#include "hostd/bridge/bridge_env.h"
#include "hostd/control/signin.h"
#include "hostd/daemon/supervise.h"
#include "hostd/direct/direct_server.h"
#include "hostd/front/http_server.h"
#include "hostd/tray/tray.h"
#include "internal/files/service.h"

namespace hv::hostd {

struct HostFlags {
  std::string addr = "0.0.0.0:0";
  std::string sessiond = "127.0.0.1:28079";
  std::string web = "./web";
  bool spawnSessiond = true;
  std::string relay;
  std::string hostID;
  std::string controld;
  std::string name;
  std::string reflexive1, reflexive2;  // the reflexive-address servers of the direct server
};

class HostAgent {
 public:
  HostAgent(HostFlags flags, std::string token, EnvSecrets secrets);
  HostAgent(const HostAgent&) = delete;
  HostAgent& operator=(const HostAgent&) = delete;

  // Runs until the tray closes (after a stop signal, or a sign-out); then the daemon is told to
  // shut down and the front listener stops. Fatal start-up errors end the process with status 1.
  [[noreturn]] void Run();

 private:
  // The daemon ensured; the first call also starts its watchers.
  boost::asio::awaitable<void> ensureDaemonAndWatchers();
  void startFront();
  void runLocal() {}
  void runRelayOnly();
  void runControlService();
  void serveFront();
  TrayConfig trayConfig();
  void stopOnSignals();

  const HostFlags flags_;
  const std::string token_;
  EnvSecrets secrets_;

  boost::asio::io_context io_;
  boost::asio::thread_pool pool_{4};
  std::unique_ptr<SessiondSupervisor> supervisor_;  // its watcher runs for our whole life
  std::shared_ptr<HttpServer> front_;
  std::shared_ptr<files::Service> files_;    // the one file service of the process
  std::shared_ptr<const BridgeEnv> bridge_;  // what every client bridge serves with
  // Reverse forwards and wireless debugging; the direct server's peer hooks come from here.
  std::unique_ptr<PeerServices> peerServices_;
  DirectServers direct_;  // the direct server, made by the first join
  AgentPush push_;        // the agent push relay, started by the first join
  boost::asio::ip::tcp::acceptor frontListener_{io_};
  std::string advertised_;  // the front listener as the heartbeat advertises it
  boost::asio::ip::tcp::acceptor controlListener_{io_};
  std::shared_ptr<HostControld> session_;
  std::shared_ptr<SignInFlow> flow_;  // sign-in and sign-out, for the tray
  std::unique_ptr<TrayHost> tray_;
};

}  // namespace hv::hostd
