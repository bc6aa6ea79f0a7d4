// The host's direct server: the shared UDP endpoint on the direct port (41800 unless configured),
// a QUIC accept loop that hands every client stream to the client stream bridge, the host's
// candidates and publicness kept fresh, the answer to a signaling offer, and the router port
// mapping. One per process, made on first use, alive until the process ends.
//
// Entry point for the join and the offer handling (DirectServers lives as long as the process):
//   auto srv = co_await directServers.getP2PServer(ex, config);  // later calls: the same server
//   auto hostCands = co_await srv->serveOffer(clientCands);      // empty: use a per-offer endpoint
//   auto [port, word] = srv->directStatus();                     // the heartbeat's
//   directPort/Public
// Nothing of it runs under a join's lifetime: a re-join keeps the port accepting and mapped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "hostd/portmap/portmap.h"
#include "internal/co/sync.h"
#include "internal/net/byte_stream.h"
#include "internal/p2p/endpoint.h"
#include "internal/p2p/shared_endpoint.h"
#include "internal/quic/quic.h"

namespace hv::hostd {

inline constexpr std::int64_t kDefaultDirectPort = 41800;
inline constexpr const char* kDirectPortEnv = "HARVELIN_DIRECT_PORT";
inline constexpr const char* kDirectPortFile = "direct-port.txt";

// Serves one client stream until it ends (the client stream bridge, with the connect token and
// the daemon address bound in). `label` is "p2p/ip:port", `peerAddr` the "ip:port" alone.
// `authorized` (which may be empty) is called once the client has proven the connect token.
using StreamBridge = std::function<boost::asio::awaitable<void>(
    net::ByteStream& stream, std::string label, std::string peerAddr,
    std::function<void()> authorized)>;

// Told of every direct peer connection while it lasts (port forwarding's peer table); optional.
struct PeerConnHooks {
  std::function<void(const std::shared_ptr<quic::Connection>&)> registerPeerConn;
  std::function<void(const std::shared_ptr<quic::Connection>&)> unregisterPeerConn;
};

struct DirectServerConfig {
  StreamBridge bridge;
  PeerConnHooks peers;
  p2p::ReflexiveServers reflexive;          // first empty or unresolvable: LAN candidates only
  std::string portFile;                     // direct-port.txt in the state folder
  boost::asio::any_io_executor pool;        // file access; the port mapping's blocking calls
  std::optional<portmap::Options> portMap;  // nullopt: no router port mapping
  p2p::SharedEndpointOptions endpoint;
  std::chrono::steady_clock::duration rediscoverAfter = std::chrono::seconds(300);
  // A connection none of whose streams has proven the connect token by then is closed.
  std::chrono::steady_clock::duration authorizeWithin = std::chrono::seconds(10);
  // Streams of one connection served at once before the first is authorized; later ones wait.
  std::size_t unauthorizedStreams = 4;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// The wanted direct port: HARVELIN_DIRECT_PORT when it holds a decimal integer (a sign allowed; 0
// turns the port off), else the file's number when above 0, else 41800. Values outside the port
// range are returned as they are (the bind then fails).
std::int64_t directPortSetting(const std::string& portFile);

struct DirectStatus {
  int port = 0;
  std::string word;  // "off" without an endpoint; "direct" while mapped; else the publicness
};

class DirectServer : public std::enable_shared_from_this<DirectServer> {
 public:
  DirectServer(boost::asio::any_io_executor ex, DirectServerConfig config);
  ~DirectServer();

  // The host's candidates for an offer from `clientCandidates`, after a fresh discovery when the
  // stored one is missing or older than rediscoverAfter; starts punching toward the client. Empty
  // without an endpoint.
  boost::asio::awaitable<std::vector<std::string>> serveOffer(
      std::vector<std::string> clientCandidates);
  DirectStatus directStatus() const;
  // The process is ending: the mapping is removed (at most portmap::kShutdownWait) and the
  // endpoint closes.
  boost::asio::awaitable<void> Shutdown();

  int Port() const;  // 0 without an endpoint

 private:
  friend class DirectServers;
  boost::asio::awaitable<void> start();
  boost::asio::awaitable<void> acceptLoop();
  boost::asio::awaitable<void> serveConn(std::shared_ptr<quic::Connection> conn);
  boost::asio::awaitable<void> discover();

  boost::asio::any_io_executor ex_;
  const DirectServerConfig config_;
  bool started_ = false;  // start has returned
  co::Waker startedWake_;
  std::unique_ptr<p2p::SharedEndpoint> ep_;  // set once by start
  std::shared_ptr<portmap::PortMapTask> portMap_;

  mutable std::mutex mu_;  // the discovery's results, read by the heartbeat
  std::vector<std::string> cands_;
  p2p::Publicness pub_ = p2p::Publicness::unknown;
  std::optional<std::chrono::steady_clock::time_point> discAt_;
  bool noReflexiveLogged_ = false;  // the executor's
};

// The process's direct server, made and started by the first getP2PServer.
class DirectServers {
 public:
  // Later calls return the first server and ignore their arguments; calls made while the first
  // one starts it wait until it has.
  boost::asio::awaitable<std::shared_ptr<DirectServer>> getP2PServer(
      boost::asio::any_io_executor ex, DirectServerConfig config);
  // Null before the first getP2PServer.
  std::shared_ptr<DirectServer> current() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<DirectServer> inst_;
};

}  // namespace hv::hostd
