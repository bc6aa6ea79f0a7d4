// What the host agent serves its direct peers beyond sessions and files, wired together once per
// process: the peer registry that the direct server keeps up to date, the reverse forwards,
// wireless debugging for the client stream bridge, and the forward routes of the loopback
// control port.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "hostd/adb/adb_bridge.h"
#include "hostd/direct/direct_server.h"
#include "hostd/forward/peer_registry.h"
#include "hostd/forward/reverse_forward.h"
#include "hostd/front/http_server.h"

namespace hv::hostd {

struct PeerServices {
  // `self` is the host agent's executable, shown the pairing-code prompt with.
  PeerServices(boost::asio::any_io_executor ex, std::string self);

  // For the direct server's configuration; the services must outlive the server.
  PeerConnHooks peerConnHooks() { return peers->hooks(); }
  // For the client stream bridge.
  AdbEnv adbEnv();
  // Adds /forward/peers, /forward/start and /forward/stop to the loopback control server.
  void registerRoutes(HttpServer& control, std::string token);

  const std::string self;
  const std::shared_ptr<PeerRegistry> peers;
  const std::shared_ptr<ReverseForwards> forwards;
  const std::shared_ptr<AdbBridge> adb;
};

}  // namespace hv::hostd
