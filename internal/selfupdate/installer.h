// Getting and starting an installer: the download into a private folder, checked against the
// expected SHA-256 digest, and its start; and whether a package manager owns this installation.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "internal/sys/errors.h"

namespace hv::selfupdate {

using sys::TextError;
using sys::TextResult;

// Downloads `url` (redirects followed) into a new private folder (mkdtemp, 0700) under the
// private temporary folder, as `installerName(url)` created exclusively, without following links,
// mode 0700. The body streams through in pieces of at most 64 KiB; `progress` (may be empty) gets
// the percentage (count * 100 / Content-Length, or -1 without a length) whenever it changes.
// The file's SHA-256 must equal `wantSHA256` (letter case ignored); without a digest nothing is
// downloaded. Every failure removes the file and its folder. Errors: "no installer url", "no
// installer checksum", "server returned <status line>", "checksum mismatch: got <hex> want
// <hex>", a transport, read or write error. The path of the file.
boost::asio::awaitable<TextResult<std::string>> Download(
    std::string url, std::string wantSHA256, std::function<void(int)> progress,
    std::shared_ptr<boost::asio::ssl::context> tls = nullptr);

// The last element of the address's path; "harvelin-setup" for an empty name, ".", "..", or one
// holding NUL, "/" or "\"; ".exe" appended when the name has no extension.
std::string installerName(std::string_view url);

// The private temporary folder joined with "hv-update.log".
std::string LogPath();

// True when a file or folder ".package-managed" sits beside the program at `self` (links
// resolved when possible); false when the path is unknown.
bool PackageManaged(const std::string& self);

// Starts the installer at `path`, detached (a session of its own, standard streams on
// /dev/null), not waited for. A Debian package (".deb") is installed with
// "pkexec apt-get install -y <path>". Silent: the arguments "/VERYSILENT", "/SUPPRESSMSGBOXES",
// "/NORESTART", "/HVRELAUNCH=<relaunch>" and "/LOG=<LogPath>". The start's error.
TextResult<void> Launch(const std::string& path, std::string_view relaunch, bool silent);

}  // namespace hv::selfupdate
