// Hook groups in a JSON settings file shared with the agent (Claude's and Gemini's form). Under
// "hooks", every event holds a list of groups, the agent's own ones first and then ours:
//
//   "Stop": [{"hooks": [{"command": "say done", "type": "command"}]},
//            {"hooks": [{"command": "/opt/harvelin/hvnotify notify done claude",
//                        "type": "command"}]}]
//
// A group is ours when one of its commands holds " notify " and ends with the agent's name, so
// groups written for an older program path are found too.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "internal/agenthooks/json_value.h"
#include "internal/agenthooks/providers.h"

namespace hv::agenthooks {

// An agent's hook event and the action word its hook passes to the notification program.
struct HookEvent {
  std::string_view event;
  std::string_view action;
};

bool isOurGroup(const Value& group, std::string_view agent);

// For every event: the agent's own groups kept in their order, ours replaced by one group
// running hookCommand(notifyBin, action, agent).
boost::system::error_code enableJSONHooks(const std::string& path, const std::string& notifyBin,
                                          std::string_view agent,
                                          std::span<const HookEvent> events);

// Our groups removed from every event; an event left empty is deleted, and "hooks" too when
// nothing is left in it. A missing file, or one without a "hooks" object, is not written.
boost::system::error_code disableJSONHooks(const std::string& path, std::string_view agent,
                                           std::span<const HookEvent> events);

// Whether one of the events holds a group of ours (false when the file cannot be read).
bool jsonHooksEnabled(const std::string& path, std::string_view agent,
                      std::span<const HookEvent> events);

struct JsonAgent {
  std::string_view name;
  std::string_view settingsFile;  // under the home folder
  std::span<const HookEvent> events;
  std::span<const HookEvent> legacyEvents;  // our groups there are removed on enable
  bool needsFolder;  // nothing is installed while the agent's folder is missing
};

// A provider whose hooks are groups in a JSON settings file shared with the agent (Claude and
// Gemini); the agent adds its ParseNotify.
class JsonHooksProvider : public NamedProvider {
 public:
  constexpr explicit JsonHooksProvider(const JsonAgent& agent)
      : NamedProvider(agent.name, agent.settingsFile), agent_(agent) {}
  boost::system::error_code DisableHooks(const std::string& path) const override;
  boost::system::error_code EnableHooks(const std::string& path,
                                        const std::string& notifyBin) const override;
  bool HooksEnabled(const std::string& path) const override;

 private:
  JsonAgent agent_;
};

}  // namespace hv::agenthooks
