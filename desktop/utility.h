// Facts about this computer for the page, as plain functions of what the system reports.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hv::desktop {

// The computer's name for display: one trailing "." and then a trailing ".local" removed;
// "harvelin-client" when nothing is left.
std::string displayHostname(std::string_view raw);

struct interfaceInfo {
  std::string name;
  bool up = false;
  bool loopback = false;
  int addresses = 0;  // IPv4 and IPv6 addresses
};

// Whether one of `interfaces` looks like a VPN: up, not loopback, with an address, and a name that
// holds (in any letter case) "utun", "tun", "tap", "ppp", "wireguard", "wintun", "ipsec" or "vpn".
bool vpnLike(const std::vector<interfaceInfo>& interfaces);
// The system's interfaces; empty when they cannot be listed.
std::vector<interfaceInfo> listInterfaces();

// The persistent device id in <state>/device-id.txt: read when not blank, else made
// ("desktop-" and 32 lowercase hexadecimal digits), saved (0600, folder 0700) and returned even
// when saving failed; "" when no random bytes could be had.
std::string loadOrMakeDeviceID(const std::string& stateDir);

// `msg` with CR and LF written as \r and \n, so one page line stays one log line.
std::string escapeLineBreaks(std::string_view msg);

}  // namespace hv::desktop
