#include "hostd/adb/peer_services.h"

#include "hostd/adb/prompt_code.h"
#include "hostd/forward/forward_routes.h"

namespace hv::hostd {

PeerServices::PeerServices(boost::asio::any_io_executor ex, std::string self)
    : self(std::move(self)),
      peers(std::make_shared<PeerRegistry>()),
      forwards(std::make_shared<ReverseForwards>(ex, peers)),
      adb(std::make_shared<AdbBridge>(ex, peers, forwards)) {
  // The bridge holds the registry: a weak reference back, so that neither keeps the other.
  peers->onPeerGone([bridge = std::weak_ptr(adb)](const std::string& peer) {
    if (auto adb = bridge.lock()) adb->teardownADB(peer);
  });
}

AdbEnv PeerServices::adbEnv() {
  return adb->env([program = self](std::string title, std::string message) {
    return promptText(std::move(title), std::move(message), program);
  });
}

void PeerServices::registerRoutes(HttpServer& control, std::string token) {
  registerForwardRoutes(control, std::move(token), peers, forwards,
                        [adb = adb](std::string verb, std::string address) {
                          return adb->adb().adbAction(std::move(verb), std::move(address));
                        });
}

}  // namespace hv::hostd
