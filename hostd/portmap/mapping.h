// One mapping on the home router: what every method (UPnP IGD, PCP, NAT-PMP) gives back, and the
// constants and timings they share.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace hv::portmap {

namespace asio = boost::asio;
using Duration = std::chrono::steady_clock::duration;
using namespace std::chrono_literals;

// Every mapping is UDP, asks for the internal port as its external port, and lives this long
// unless renewed.
inline constexpr std::chrono::seconds kLease = 3600s;
inline constexpr const char* kDescription = "Harvelin";
// PCP and NAT-PMP servers listen on this port of the gateway.
inline constexpr std::uint16_t kGatewayPort = 5351;

struct Timings {
  Duration discover = 8s;    // SSDP search plus reading the device description
  Duration add = 8s;         // each AddPortMapping (the first one and every renewal)
  Duration externalIP = 8s;  // GetExternalIPAddress
  Duration remove = 5s;      // DeletePortMapping
  Duration exchange = 3s;    // one PCP or NAT-PMP request and its answer
  Duration renewEvery = 3300s;
  // How long miniupnpc listens for SSDP answers; part of `discover`.
  std::chrono::milliseconds ssdpWait = 2000ms;
};

// A mapping the router granted. Only the task that made it uses it.
struct PortMap {
  std::string name;   // "UPnP", "PCP" or "NAT-PMP"
  std::string wanIP;  // the router's WAN address as it told it; empty when it did not
  // Repeats the request with the full lease; true when the router granted it again.
  std::function<asio::awaitable<bool>()> renew;
  // Deletes the mapping; failures are not reported (the lease ends it anyway).
  std::function<asio::awaitable<void>()> remove;
};

}  // namespace hv::portmap
