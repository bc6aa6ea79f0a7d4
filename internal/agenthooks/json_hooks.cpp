#include "internal/agenthooks/json_hooks.h"

#include "internal/agenthooks/agenthooks.h"
#include "internal/agenthooks/settings_file.h"
#include "internal/sys/file.h"

namespace hv::agenthooks {
namespace {

// The event's groups when they are a list, else none.
std::vector<Value> groupsOf(const Value& hooks, std::string_view event) {
  const Value* groups = hooks.Find(event);
  return groups && groups->IsArray() ? groups->items : std::vector<Value>{};
}

std::vector<Value> stripOurGroups(std::vector<Value> groups, std::string_view agent) {
  std::erase_if(groups, [&](const Value& g) { return isOurGroup(g, agent); });
  return groups;
}

Value ourGroup(const std::string& notifyBin, std::string_view action, std::string_view agent) {
  Value hook = Value::Object();
  hook.Set("type", Value::String("command"));
  hook.Set("command", Value::String(hookCommand(notifyBin, action, agent)));
  Value group = Value::Object();
  group.Set("hooks", Value::Array({std::move(hook)}));
  return group;
}

}  // namespace

bool isOurGroup(const Value& group, std::string_view agent) {
  const Value* hooks = group.Find("hooks");
  if (!hooks || !hooks->IsArray()) return false;
  const std::string suffix = " " + std::string(agent);
  for (const Value& hook : hooks->items) {
    const Value* command = hook.Find("command");
    if (!command || !command->IsString()) continue;
    if (command->text.find(" notify ") != std::string::npos &&
        sys::TrimSpace(command->text).ends_with(suffix)) {
      return true;
    }
  }
  return false;
}

boost::system::error_code enableJSONHooks(const std::string& path, const std::string& notifyBin,
                                          std::string_view agent,
                                          std::span<const HookEvent> events) {
  auto document = LoadSettings(path);
  if (!document) return document.error();
  const Value* found = document->Find("hooks");
  Value hooks = found && found->IsObject() ? *found : Value::Object();
  for (const HookEvent& e : events) {
    std::vector<Value> groups = stripOurGroups(groupsOf(hooks, e.event), agent);
    groups.push_back(ourGroup(notifyBin, e.action, agent));
    hooks.Set(std::string(e.event), Value::Array(std::move(groups)));
  }
  document->Set("hooks", std::move(hooks));
  return WriteSettings(path, *document);
}

boost::system::error_code disableJSONHooks(const std::string& path, std::string_view agent,
                                           std::span<const HookEvent> events) {
  if (!FileExists(path)) return {};
  auto document = LoadSettings(path);
  if (!document) return document.error();
  const Value* found = document->Find("hooks");
  if (!found || !found->IsObject()) return {};
  Value hooks = *found;
  for (const HookEvent& e : events) {
    std::vector<Value> rest = stripOurGroups(groupsOf(hooks, e.event), agent);
    if (rest.empty()) {
      hooks.Erase(e.event);
    } else {
      hooks.Set(std::string(e.event), Value::Array(std::move(rest)));
    }
  }
  if (hooks.members.empty()) {
    document->Erase("hooks");
  } else {
    document->Set("hooks", std::move(hooks));
  }
  return WriteSettings(path, *document);
}

bool jsonHooksEnabled(const std::string& path, std::string_view agent,
                      std::span<const HookEvent> events) {
  auto document = LoadSettings(path);
  if (!document) return false;
  const Value* hooks = document->Find("hooks");
  if (!hooks || !hooks->IsObject()) return false;
  for (const HookEvent& e : events) {
    for (const Value& group : groupsOf(*hooks, e.event)) {
      if (isOurGroup(group, agent)) return true;
    }
  }
  return false;
}

boost::system::error_code JsonHooksProvider::DisableHooks(const std::string& path) const {
  auto lock = LockSettings();
  return disableJSONHooks(path, agent_.name, agent_.events);
}

boost::system::error_code JsonHooksProvider::EnableHooks(const std::string& path,
                                                         const std::string& notifyBin) const {
  auto lock = LockSettings();
  if (agent_.needsFolder && !DirExists(ParentDir(path))) return {};
  // An invalid file fails the enable below with the same error.
  if (!agent_.legacyEvents.empty()) (void)disableJSONHooks(path, agent_.name, agent_.legacyEvents);
  return enableJSONHooks(path, notifyBin, agent_.name, agent_.events);
}

bool JsonHooksProvider::HooksEnabled(const std::string& path) const {
  return jsonHooksEnabled(path, agent_.name, agent_.events);
}

}  // namespace hv::agenthooks
