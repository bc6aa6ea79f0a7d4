// UPnP Internet Gateway Device mapping through miniupnpc.
//
// Discovery sends SSDP searches for the three WAN connection services and takes the first device
// of the first kind that answered, in this order: WANIPConnection:2, WANIPConnection:1,
// WANPPPConnection:1. miniupnpc's calls block on the network, so each runs on the worker pool and
// is waited for only within its time limit; a result that comes later is dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "hostd/portmap/mapping.h"

namespace hv::portmap {

// The WAN connection service of one router. Its methods block; share it with the work that runs
// them, since that work may outlive the caller.
class IGDClient {
 public:
  // Reads the device description at `descURL` and picks the service `serviceType` from it; null
  // when the description cannot be read or lists no such service.
  static std::shared_ptr<IGDClient> open(const std::string& descURL, const std::string& serviceType,
                                         unsigned scopeID);
  ~IGDClient();
  IGDClient(const IGDClient&) = delete;
  IGDClient& operator=(const IGDClient&) = delete;

  const std::string& serviceType() const { return serviceType_; }

  // The standard's actions, with their argument names; true when the router reports success.
  // miniupnpc always sends NewEnabled 1.
  bool AddPortMapping(const std::string& NewRemoteHost, std::uint16_t NewExternalPort,
                      const std::string& NewProtocol, std::uint16_t NewInternalPort,
                      const std::string& NewInternalClient,
                      const std::string& NewPortMappingDescription,
                      std::chrono::seconds NewLeaseDuration);
  bool DeletePortMapping(const std::string& NewRemoteHost, std::uint16_t NewExternalPort,
                         const std::string& NewProtocol);
  // The WAN address text, or nullopt when the router did not tell it.
  std::optional<std::string> GetExternalIPAddress();

 private:
  IGDClient() = default;
  struct Service;
  std::unique_ptr<Service> service_;
  std::string serviceType_;
};

// The router's WAN connection service, or null when none answered within `timings.discover`.
asio::awaitable<std::shared_ptr<IGDClient>> discoverIGD(asio::any_io_executor pool,
                                                        const Timings& timings);

// Discovery, then a mapping of `port` to the same external port for this host (its LAN address
// taken again with `lanProbe`, see lanIP), then the WAN address.
asio::awaitable<std::optional<PortMap>> tryUPnP(asio::any_io_executor pool, std::string lanProbe,
                                                std::uint16_t port, Timings timings);

}  // namespace hv::portmap
