#include "hostd/portmap/upnp.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/miniwget.h>
#include <miniupnpc/upnpcommands.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "hostd/portmap/addresses.h"
#include "internal/co/coro.h"

namespace hv::portmap {

namespace {

constexpr const char* kServiceOrder[] = {
    "urn:schemas-upnp-org:service:WANIPConnection:2",
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
    nullptr,
};
constexpr unsigned char kSSDPTTL = 2;

struct SSDPAnswer {
  std::string descURL, st;
  unsigned scopeID = 0;
};

// Every SSDP answer to the searches, in the order they arrived.
std::vector<SSDPAnswer> searchDevices(std::chrono::milliseconds wait) {
  int error = 0;
  UPNPDev* list = upnpDiscoverDevices(kServiceOrder, static_cast<int>(wait.count()), nullptr,
                                      nullptr, UPNP_LOCAL_PORT_ANY, 0, kSSDPTTL, &error, 1);
  std::vector<SSDPAnswer> out;
  for (auto* d = list; d; d = d->pNext) out.push_back({d->descURL, d->st, d->scope_id});
  freeUPNPDevlist(list);
  std::reverse(out.begin(), out.end());  // miniupnpc puts the latest first
  return out;
}

std::shared_ptr<IGDClient> firstIGD(std::chrono::milliseconds wait) {
  auto answers = searchDevices(wait);
  for (const char* const* type = kServiceOrder; *type; ++type) {
    for (const auto& a : answers) {
      if (a.st != *type) continue;
      if (auto client = IGDClient::open(a.descURL, a.st, a.scopeID)) return client;
    }
  }
  return nullptr;
}

// The blocking calls are named before they are passed on: GCC 12 copies a closure that is a
// temporary of a co_await expression bit by bit, which breaks the strings it holds.
asio::awaitable<bool> addMapping(asio::any_io_executor pool, std::shared_ptr<IGDClient> igd,
                                 std::string lan, std::uint16_t port, Duration limit) {
  auto add = [=] { return igd->AddPortMapping("", port, "UDP", port, lan, kDescription, kLease); };
  auto added = co_await co::OnPoolWithin(std::move(pool), limit, std::move(add));
  co_return added.value_or(false);
}

asio::awaitable<void> deleteMapping(asio::any_io_executor pool, std::shared_ptr<IGDClient> igd,
                                    std::uint16_t port, Duration limit) {
  auto remove = [=] { return igd->DeletePortMapping("", port, "UDP"); };
  co_await co::OnPoolWithin(std::move(pool), limit, std::move(remove));
}

}  // namespace

struct IGDClient::Service {
  UPNPUrls urls{};
  IGDdatas data{};
  ~Service() { FreeUPNPUrls(&urls); }
};

std::shared_ptr<IGDClient> IGDClient::open(const std::string& descURL,
                                           const std::string& serviceType, unsigned scopeID) {
  int size = 0, status = 0;
  char* desc = static_cast<char*>(miniwget(descURL.c_str(), &size, scopeID, &status));
  if (!desc) return nullptr;
  auto s = std::make_unique<Service>();
  if (status == 200) parserootdesc(desc, size, &s->data);
  std::free(desc);
  // The description names at most two WAN connection services; the one asked for goes first,
  // where miniupnpc takes its control URL from.
  if (serviceType != s->data.first.servicetype) {
    if (serviceType != s->data.second.servicetype) return nullptr;
    std::swap(s->data.first, s->data.second);
  }
  GetUPNPUrls(&s->urls, &s->data, descURL.c_str(), scopeID);
  if (!s->urls.controlURL || !*s->urls.controlURL) return nullptr;
  auto c = std::shared_ptr<IGDClient>(new IGDClient());
  c->service_ = std::move(s);
  c->serviceType_ = serviceType;
  return c;
}

IGDClient::~IGDClient() = default;

bool IGDClient::AddPortMapping(const std::string& NewRemoteHost, std::uint16_t NewExternalPort,
                               const std::string& NewProtocol, std::uint16_t NewInternalPort,
                               const std::string& NewInternalClient,
                               const std::string& NewPortMappingDescription,
                               std::chrono::seconds NewLeaseDuration) {
  const auto ext = std::to_string(NewExternalPort), in = std::to_string(NewInternalPort);
  const auto lease = std::to_string(NewLeaseDuration.count());
  return UPNP_AddPortMapping(service_->urls.controlURL, serviceType_.c_str(), ext.c_str(),
                             in.c_str(), NewInternalClient.c_str(),
                             NewPortMappingDescription.c_str(), NewProtocol.c_str(),
                             NewRemoteHost.c_str(), lease.c_str()) == UPNPCOMMAND_SUCCESS;
}

bool IGDClient::DeletePortMapping(const std::string& NewRemoteHost, std::uint16_t NewExternalPort,
                                  const std::string& NewProtocol) {
  const auto ext = std::to_string(NewExternalPort);
  return UPNP_DeletePortMapping(service_->urls.controlURL, serviceType_.c_str(), ext.c_str(),
                                NewProtocol.c_str(), NewRemoteHost.c_str()) == UPNPCOMMAND_SUCCESS;
}

std::optional<std::string> IGDClient::GetExternalIPAddress() {
  char text[16] = {};  // miniupnpc's size: an IPv4 address and its end
  if (UPNP_GetExternalIPAddress(service_->urls.controlURL, serviceType_.c_str(), text) !=
      UPNPCOMMAND_SUCCESS) {
    return std::nullopt;
  }
  return std::string(text, strnlen(text, sizeof text));
}

asio::awaitable<std::shared_ptr<IGDClient>> discoverIGD(asio::any_io_executor pool,
                                                        const Timings& timings) {
  auto search = [wait = timings.ssdpWait] { return firstIGD(wait); };
  auto found = co_await co::OnPoolWithin(std::move(pool), timings.discover, std::move(search));
  co_return found.value_or(nullptr);
}

asio::awaitable<std::optional<PortMap>> tryUPnP(asio::any_io_executor pool, std::string lanProbe,
                                                std::uint16_t port, Timings timings) {
  auto igd = co_await discoverIGD(pool, timings);
  if (!igd) co_return std::nullopt;
  auto lan = lanIP(co_await asio::this_coro::executor, lanProbe);
  const bool added = co_await addMapping(pool, igd, lan, port, timings.add);
  if (!added) co_return std::nullopt;
  auto ask = [igd] { return igd->GetExternalIPAddress(); };
  auto wan = co_await co::OnPoolWithin(pool, timings.externalIP, std::move(ask));
  PortMap m{"UPnP", wan && *wan ? **wan : std::string()};
  m.renew = [=] { return addMapping(pool, igd, lan, port, timings.add); };
  m.remove = [=] { return deleteMapping(pool, igd, port, timings.remove); };
  co_return m;
}

}  // namespace hv::portmap
