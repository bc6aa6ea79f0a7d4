#include <unistd.h>

#include <algorithm>
#include <array>

#include "internal/launch/home.h"
#include "internal/launch/launch.h"
#include "internal/launch/script.h"

extern char** environ;

namespace hv::launch {
namespace {

std::string_view nameOf(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

bool removedFromSessions(std::string_view name) {
  static constexpr std::array<std::string_view, 6> exact = {
      "CLAUDECODE",        "HARVELIN_TOKEN",         "HARVELIN_PASSWORD",
      "HARVELIN_AUTH_KEY", "HARVELIN_ACCOUNT_TOKEN", "HARVELIN_AGENT_SECRET"};
  return name.starts_with("CLAUDE_CODE_") ||
         std::find(exact.begin(), exact.end(), name) != exact.end();
}

bool hasName(const std::vector<std::string>& env, std::string_view name) {
  return std::any_of(env.begin(), env.end(),
                     [&](const std::string& entry) { return nameOf(entry) == name; });
}

}  // namespace

std::vector<std::string> CleanEnv() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (!removedFromSessions(nameOf(entry))) env.emplace_back(entry);
  }
  return env;
}

Resolved Build(std::string_view shell, const StartupSpec* spec,
               const std::vector<std::string>& extra) {
  StartupSpec none;
  const StartupSpec& s = spec ? *spec : none;
  Resolved r;
  r.cmdLine = buildWindowsCmdLine(shell, s);
  r.env = CleanEnv();
  // Terminal programs need these, and a host agent started outside a terminal has neither.
  for (std::string_view entry : {"TERM=xterm-256color", "COLORTERM=truecolor"}) {
    if (!hasName(r.env, nameOf(entry)) && !hasName(extra, nameOf(entry))) r.env.emplace_back(entry);
  }
  r.env.insert(r.env.end(), extra.begin(), extra.end());
  r.cwd = resolvedDir(s.cwd);
  return r;
}

}  // namespace hv::launch
