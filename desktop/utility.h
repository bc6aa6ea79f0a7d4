// Facts about this computer for the page, as plain functions of what the system reports.
#pragma once

#include <cstdint>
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

// Clipboard paths for a shell command line. A path made only of [A-Za-z0-9_./:@%+=,-] stays as it
// is; any other goes in POSIX single quotes, a quote inside written '\''.
std::string shellQuote(std::string_view path);
// `text` without control characters: C0, DEL and C1 (U+0080..U+009F in UTF-8).
std::string withoutControls(std::string_view text);
// The paths without control characters, quoted each and joined with one blank; paths left empty
// are left out.
std::string shellJoin(const std::vector<std::string>& paths);

// The local paths of a text/uri-list (one URI a line, "#" lines are comments) or of
// x-special/gnome-copied-files (a first line "copy" or "cut", then the URIs): file: URIs of this
// machine (no host or "localhost"), percent-decoded; other URIs, and paths holding a NUL or not
// absolute, are left out.
std::vector<std::string> pathsFromURIList(std::string_view text, bool gnomeCopied);
// A path as a file URI, bytes outside the URI's unreserved set and "/" percent-encoded.
std::string fileURI(std::string_view path);

// Clipboard images saved for pasting: "harvelin-clip-<ns>.png" in `dir`, created exclusively
// (never through a link), mode 0600. Returns the path, or "" when nothing could be written.
std::string writeClipFile(const std::string& dir, std::string_view png, std::int64_t unixNanos);
// Removes this user's regular "harvelin-clip-*.png" files in `dir` last changed before `before`
// (Unix seconds).
void removeOldClipFiles(const std::string& dir, std::int64_t before);

}  // namespace hv::desktop
