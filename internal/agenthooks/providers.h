// The four providers. Hook commands run "<notifyBin> notify <action> <agent>"; the notification
// program hands the words after "notify" and the agent's payload to the agent's ParseNotify.
//
//   agent    settings file (under home)     entries               events -> action
//   claude   .claude/settings.json          hook groups, shared   Stop -> done,
//                                                                 Notification -> waiting
//   codex    .codex/config.toml             one notify line       Codex runs the program itself
//   copilot  .copilot/hooks/harvelin.json   a file of our own     agentStop -> done,
//                                                                 notification -> waiting
//   gemini   .gemini/settings.json          hook groups, shared   AfterAgent -> done,
//                                                                 Notification -> waiting
//
// Claude's folder is made when missing; the others install nothing (and report no error) while
// the agent's folder does not exist.
#pragma once

#include <memory>

#include "internal/agenthooks/agenthooks.h"
#include "internal/agenthooks/notify_text.h"

namespace hv::agenthooks {

const Provider& claudeProvider();
const Provider& codexProvider();
const Provider& copilotProvider();
const Provider& geminiProvider();

// Claude's provider with other transcript timings (tests shorten the wait).
std::unique_ptr<Provider> makeClaude(TranscriptTimings timings);

// What every provider is by its data: a name, which is also the agent's one process name, and a
// settings file under the home folder.
class NamedProvider : public Provider {
 public:
  constexpr NamedProvider(std::string_view name, std::string_view settingsFile)
      : name_(name), settingsFile_(settingsFile) {}
  std::span<const std::string_view> ForegroundAliases() const final { return {&name_, 1}; }
  std::string_view Name() const final { return name_; }
  boost::system::result<std::string> SettingsPath() const final;

 private:
  std::string_view name_;
  std::string_view settingsFile_;
};

}  // namespace hv::agenthooks
