// The connect token: the shared secret of one user's installation, kept in conn-token.txt in the
// per-user state folder, and the host agent's loopback control address.
#pragma once

#include <string>

namespace hv::localtoken {

// <config>/harvelin/conn-token.txt; <private temp folder>/conn-token.txt when the configuration
// folder is unknown (a per-user folder, never the shared temporary folder).
std::string Path();

// The stored token with surrounding white space removed, or "". Falls back to the legacy file
// (read only, migrated with Save) when the token file cannot be read. Files that are links, not
// regular or not owned by us are treated as unreadable.
std::string Read();

// Stores the trimmed token (not when empty): folder 0700, file replaced atomically with mode
// 0600. Failures are ignored.
void Save(const std::string& token);

// The stored token, or a new one ("kx-" + 48 lowercase hex digits from 24 random bytes) that is
// saved and returned even when saving failed.
std::string LoadOrCreate();

// $HARVELIN_CONTROL_ADDR trimmed, or "127.0.0.1:8078"; read once.
const std::string& ControlAddr();

}  // namespace hv::localtoken
