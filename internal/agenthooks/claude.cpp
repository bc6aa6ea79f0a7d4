#include <algorithm>

#include "internal/agenthooks/json_hooks.h"
#include "internal/sys/file.h"

namespace hv::agenthooks {
namespace {

constexpr HookEvent kEvents[] = {{"Stop", "done"}, {"Notification", "waiting"}};
constexpr JsonAgent kAgent{.name = "claude",
                           .settingsFile = ".claude/settings.json",
                           .events = kEvents,
                           .legacyEvents = {},
                           .needsFolder = false};

std::string lower(std::string_view s) {
  return sys::LowerASCII(s);
}

class Claude final : public JsonHooksProvider {
 public:
  explicit Claude(TranscriptTimings timings) : JsonHooksProvider(kAgent), timings_(timings) {}

  // Idle "waiting" prompts are dropped. Without a message, the transcript's last answer is
  // shown, else the working folder.
  Notification ParseNotify(std::span<const std::string> args,
                           std::string_view input) const override {
    const std::string event = firstArgExcept(args, {Name()});
    if (event.empty()) return {};
    const Payload payload(input);
    const std::string message = payload["message"];
    if (event == "waiting" &&
        (payload["notification_type"] == "idle_prompt" ||
         lower(message).find("waiting for your input") != std::string::npos)) {
      return {};
    }
    if (!message.empty()) return {event, message};
    std::string answer = lastAssistantText(payload["transcript_path"], timings_);
    return {event, answer.empty() ? payload["cwd"] : std::move(answer)};
  }

 private:
  TranscriptTimings timings_;
};

}  // namespace

const Provider& claudeProvider() {
  static const Claude claude{TranscriptTimings{}};
  return claude;
}

std::unique_ptr<Provider> makeClaude(TranscriptTimings timings) {
  return std::make_unique<Claude>(timings);
}

}  // namespace hv::agenthooks
