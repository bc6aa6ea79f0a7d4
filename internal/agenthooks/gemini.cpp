#include "internal/agenthooks/json_hooks.h"

namespace hv::agenthooks {
namespace {

constexpr HookEvent kEvents[] = {{"AfterAgent", "done"}, {"Notification", "waiting"}};
constexpr HookEvent kLegacyEvents[] = {{"Stop", "done"}};
constexpr JsonAgent kAgent{.name = "gemini",
                           .settingsFile = ".gemini/settings.json",
                           .events = kEvents,
                           .legacyEvents = kLegacyEvents,
                           .needsFolder = true};

class Gemini final : public JsonHooksProvider {
 public:
  Gemini() : JsonHooksProvider(kAgent) {}

  Notification ParseNotify(std::span<const std::string> args,
                           std::string_view input) const override {
    const std::string event = firstArgExcept(args, {Name()});
    if (event.empty()) return {};
    return {event, shownText(Payload(input), "message")};
  }
};

}  // namespace

const Provider& geminiProvider() {
  static const Gemini gemini;
  return gemini;
}

}  // namespace hv::agenthooks
