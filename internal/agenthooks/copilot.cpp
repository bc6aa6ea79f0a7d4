#include <unistd.h>

#include <cerrno>

#include "internal/agenthooks/providers.h"
#include "internal/agenthooks/settings_file.h"
#include "internal/sys/errors.h"

namespace hv::agenthooks {
namespace {

// One hook list of the file: the command with a time-out of 10 s.
Value hookList(const std::string& notifyBin, std::string_view action) {
  Value entry = Value::Object();
  entry.Set("type", Value::String("command"));
  entry.Set("command", Value::String(hookCommand(notifyBin, action, "copilot")));
  entry.Set("timeoutSec", Value::Int(10));
  return Value::Array({std::move(entry)});
}

// The file .copilot/hooks/harvelin.json is ours alone: it exists exactly while hooks are on.
class Copilot final : public NamedProvider {
 public:
  Copilot() : NamedProvider("copilot", ".copilot/hooks/harvelin.json") {}

  boost::system::error_code DisableHooks(const std::string& path) const override {
    auto lock = LockSettings();
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      return sys::LastError();
    }
    return {};
  }

  boost::system::error_code EnableHooks(const std::string& path,
                                        const std::string& notifyBin) const override {
    auto lock = LockSettings();
    if (!DirExists(ParentDir(ParentDir(path)))) return {};
    Value hooks = Value::Object();
    hooks.Set("agentStop", hookList(notifyBin, "done"));
    hooks.Set("notification", hookList(notifyBin, "waiting"));
    Value document = Value::Object();
    document.Set("version", Value::Int(1));
    document.Set("hooks", std::move(hooks));
    return WriteSettings(path, document);
  }

  bool HooksEnabled(const std::string& path) const override { return FileExists(path); }

  // "waiting" is shown only for permission and elicitation prompts.
  Notification ParseNotify(std::span<const std::string> args,
                           std::string_view input) const override {
    const std::string event = firstArgExcept(args, {Name(), "notify"});
    if (event.empty()) return {};
    const Payload payload(input);
    const std::string type = payload["notification_type"];
    if (event == "waiting" && type != "permission_prompt" && type != "elicitation_dialog") {
      return {};
    }
    return {event, shownText(payload, "message")};
  }
};

}  // namespace

const Provider& copilotProvider() {
  static const Copilot copilot;
  return copilot;
}

}  // namespace hv::agenthooks
