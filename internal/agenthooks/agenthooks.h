// Hooks that make the coding agents (Claude, Codex, Copilot and Gemini command-line agents) run
// the notification program when they finish a turn ("done") or wait for the user ("waiting"),
// and the reading of what each agent hands to that program.
//
// Every operation reads and writes the agents' own settings files under the home folder; whether
// hooks are on is always read from them again. The operations block on the disk: the host agent
// calls them from a worker thread, never from its io thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "internal/agenthooks/errors.h"

namespace hv::agenthooks {

// One notification from an agent's hook: an event word and a short text. An empty event means
// nothing is to be shown.
struct Notification {
  std::string event;
  std::string text;

  bool operator==(const Notification&) const = default;
};

// The operations of one coding agent. Providers carry no state.
class Provider {
 public:
  virtual ~Provider() = default;

  // Removes our hook entries from the settings file at `path`.
  virtual boost::system::error_code DisableHooks(const std::string& path) const = 0;
  // Installs them, running `notifyBin` (the notification program's full path).
  virtual boost::system::error_code EnableHooks(const std::string& path,
                                                const std::string& notifyBin) const = 0;
  // Process names that identify the agent in a process tree.
  virtual std::span<const std::string_view> ForegroundAliases() const = 0;
  // What the hook process writes to its standard output.
  virtual std::string_view HookStdout() const { return {}; }
  virtual bool HooksEnabled(const std::string& path) const = 0;
  // The agent's name, also its key in the registry.
  virtual std::string_view Name() const = 0;
  // `args`: the hook's words after "notify"; `input`: what the agent wrote to the hook's stdin.
  virtual Notification ParseNotify(std::span<const std::string> args,
                                   std::string_view input) const = 0;
  // The settings file; fails (Errc::no_home) only when the home folder is unknown.
  virtual boost::system::result<std::string> SettingsPath() const = 0;
};

// Every provider, in the fixed order claude, codex, copilot, gemini.
std::span<const Provider* const> Providers();

// The provider named `name`, or null.
const Provider* Lookup(std::string_view name);

// Enables (`on`) or disables every provider's hooks. Every provider is tried; the first error in
// provider order is returned.
boost::system::error_code SetAllEnabled(bool on, const std::string& notifyBin);

// Whether any provider whose settings path is known has its hooks installed.
bool AnyEnabled();

// The command line of a hook: notifyBin (quoted for a POSIX shell when it holds any character
// the shell would treat specially), then " notify ", the action, " " and the agent's name.
std::string hookCommand(std::string_view notifyBin, std::string_view action,
                        std::string_view agent);

}  // namespace hv::agenthooks
