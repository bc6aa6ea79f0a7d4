#include "internal/agenthooks/agenthooks.h"

#include <algorithm>

#include "internal/agenthooks/providers.h"
#include "internal/agenthooks/settings_file.h"

namespace hv::agenthooks {
namespace {

// Characters a POSIX shell takes literally in an unquoted word.
bool plainWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
}

// `s` as one shell word: as it is when nothing in it is special, else in single quotes.
std::string shellWord(std::string_view s) {
  if (!s.empty() && std::all_of(s.begin(), s.end(), plainWordChar)) return std::string(s);
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1);
  return out + "'";
}

}  // namespace

std::span<const Provider* const> Providers() {
  static const Provider* const all[] = {&claudeProvider(), &codexProvider(), &copilotProvider(),
                                        &geminiProvider()};
  return all;
}

const Provider* Lookup(std::string_view name) {
  for (const Provider* p : Providers()) {
    if (p->Name() == name) return p;
  }
  return nullptr;
}

boost::system::error_code SetAllEnabled(bool on, const std::string& notifyBin) {
  boost::system::error_code first;
  for (const Provider* p : Providers()) {
    auto path = p->SettingsPath();
    const boost::system::error_code ec = !path ? path.error()
                                         : on  ? p->EnableHooks(*path, notifyBin)
                                               : p->DisableHooks(*path);
    if (ec && !first) first = ec;
  }
  return first;
}

bool AnyEnabled() {
  for (const Provider* p : Providers()) {
    auto path = p->SettingsPath();
    if (path && p->HooksEnabled(*path)) return true;
  }
  return false;
}

std::string hookCommand(std::string_view notifyBin, std::string_view action,
                        std::string_view agent) {
  return shellWord(notifyBin) + " notify " + std::string(action) + " " + std::string(agent);
}

boost::system::result<std::string> NamedProvider::SettingsPath() const {
  return HomeFile(settingsFile_);
}

}  // namespace hv::agenthooks
