#include "desktop/utility.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

#include "internal/sys/file.h"
#include "internal/sys/paths.h"
#include "internal/sys/random.h"

namespace hv::desktop {

std::string displayHostname(std::string_view raw) {
  std::string_view name = raw;
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.size() >= 6 && name.ends_with(".local")) name.remove_suffix(6);
  return name.empty() ? "harvelin-client" : std::string(name);
}

bool vpnLike(const std::vector<interfaceInfo>& interfaces) {
  static constexpr std::array<std::string_view, 8> kWords{"utun",      "tun",    "tap",   "ppp",
                                                          "wireguard", "wintun", "ipsec", "vpn"};
  for (const auto& i : interfaces) {
    if (!i.up || i.loopback || i.addresses == 0) continue;
    std::string lower = i.name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (auto w : kWords) {
      if (lower.find(w) != std::string::npos) return true;
    }
  }
  return false;
}

std::vector<interfaceInfo> listInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::map<std::string, interfaceInfo> byName;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    auto& info = byName[a->ifa_name];
    info.name = a->ifa_name;
    info.up = info.up || (a->ifa_flags & IFF_UP);
    info.loopback = info.loopback || (a->ifa_flags & IFF_LOOPBACK);
    if (a->ifa_addr && (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6)) {
      ++info.addresses;
    }
  }
  freeifaddrs(list);
  std::vector<interfaceInfo> out;
  for (auto& [name, info] : byName) out.push_back(std::move(info));
  return out;
}

std::string loadOrMakeDeviceID(const std::string& stateDir) {
  const std::string path = stateDir + "/device-id.txt";
  if (auto text = sys::ReadOwnedFile(path, 4096)) {
    if (auto id = sys::TrimSpace(*text); !id.empty()) return std::string(id);
  }
  auto hex = sys::RandomHex(16);
  if (!hex) return "";
  std::string id = "desktop-" + *hex;
  if (!sys::EnsurePrivateDir(stateDir)) (void)sys::WriteFileAtomic(path, id + "\n", 0600);
  return id;
}

std::string escapeLineBreaks(std::string_view msg) {
  std::string out;
  out.reserve(msg.size());
  for (char c : msg) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace hv::desktop
