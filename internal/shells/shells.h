// Which shell a session runs, with which proxy variables, and the full launch of a saved
// configuration.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/launch/launch.h"
#include "internal/sessmeta/sessmeta.h"

namespace hv::shells {

// The shell used when none or an unknown one is asked for: $SHELL when it names an executable,
// else the account's login shell, else /bin/bash, else /bin/sh.
std::string DefaultShell();

// The executable for a requested shell name, compared in lower case: "bash", "sh", "dash", "zsh"
// and "fish" as found on PATH; "pwsh" and "powershell" start pwsh when it is installed. An empty
// or unknown name, and a shell that is not installed, give `defaultShell`.
std::string PickShell(std::string_view name, std::string_view defaultShell);

// Proxy variables for a proxy URL with a host and a port: http_proxy, https_proxy, HTTP_PROXY and
// HTTPS_PROXY for http and https; all_proxy and ALL_PROXY for socks4, socks5 and socks5h. Each
// holds the text as given. Anything else gives none.
std::vector<std::string> ProxyEnv(std::string_view proxy);

struct LocalLaunch {
  std::string shell;  // the label stored with the session: the executable's file name
  launch::Resolved resolved;
};

// The shell and attach fields for a saved configuration (its attach fields are not used).
LocalLaunch ResolveLocalLaunch(const sessmeta::Config& config);

}  // namespace hv::shells
