#include "internal/shells/shells.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include <boost/url/parse.hpp>

#include "internal/sys/file.h"

namespace hv::shells {
namespace {

std::string lower(std::string_view s) {
  return sys::LowerASCII(s);
}

// An absolute path to an executable regular file that a Windows-style command line can name
// (a program name cannot hold a double quote).
bool isExecutable(const std::string& path) {
  struct stat st {};
  return !path.empty() && path[0] == '/' && path.find('"') == std::string::npos &&
         ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The first executable called `name` in the absolute folders of PATH; "" when none.
std::string lookPath(std::string_view name) {
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  while (!path.empty()) {
    std::size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
    std::string candidate = std::string(dir) + "/" + std::string(name);
    if (isExecutable(candidate)) return candidate;
  }
  return "";
}

std::string loginShell() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found ||
      !found->pw_shell) {
    return "";
  }
  return found->pw_shell;
}

std::string baseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string DefaultShell() {
  const char* env = std::getenv("SHELL");
  for (std::string candidate :
       {std::string(env ? env : ""), loginShell(), std::string("/bin/bash")}) {
    if (isExecutable(candidate)) return candidate;
  }
  return "/bin/sh";
}

std::string PickShell(std::string_view name, std::string_view defaultShell) {
  static constexpr std::array<std::string_view, 5> posix = {"bash", "sh", "dash", "zsh", "fish"};
  std::string wanted = lower(name);
  std::string found;
  if (std::find(posix.begin(), posix.end(), wanted) != posix.end()) {
    found = lookPath(wanted);
  } else if (wanted == "pwsh" || wanted == "powershell") {
    found = lookPath("pwsh");
  }
  return found.empty() ? std::string(defaultShell) : found;
}

std::vector<std::string> ProxyEnv(std::string_view proxy) {
  if (proxy.empty()) return {};
  auto url = boost::urls::parse_uri(proxy);
  if (!url || url->encoded_host().empty() || url->port().empty()) return {};
  std::string scheme = lower(url->scheme());
  std::vector<std::string_view> names;
  if (scheme == "http" || scheme == "https") {
    names = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"};
  } else if (scheme == "socks4" || scheme == "socks5" || scheme == "socks5h") {
    names = {"all_proxy", "ALL_PROXY"};
  }
  std::vector<std::string> env;
  for (auto name : names) env.push_back(std::string(name) + "=" + std::string(proxy));
  return env;
}

LocalLaunch ResolveLocalLaunch(const sessmeta::Config& config) {
  std::string shell = PickShell(config.shell, DefaultShell());
  launch::StartupSpec spec{config.cwd, config.bootstrap, config.launch};
  bool hasSpec = !spec.cwd.empty() || !spec.bootstrap.empty() || !spec.launch.empty();
  std::vector<std::string> extra = ProxyEnv(config.proxy);
  extra.insert(extra.end(), config.env.begin(), config.env.end());
  return {baseName(shell), launch::Build(shell, hasSpec ? &spec : nullptr, extra)};
}

}  // namespace hv::shells
