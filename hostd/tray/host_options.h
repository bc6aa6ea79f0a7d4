// What the Options dialog changes and shows: the host's name at the control service, the rows
// of the sessions dialog, and applying a saved dialog step by step.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "hostd/control/controld.h"
#include "internal/ipc/records.h"
#include "internal/ui/dialogs.h"

namespace hv::hostd {

inline constexpr std::size_t kMaxHostName = 16;

// The name trimmed of white space (Unicode's, not only ASCII's).
std::string trimName(std::string_view name);

// Renames the host at the control service, then saves the name locally and in the controller.
// Checks in order: "name required", "name too long (max 16 characters)", "control plane not
// configured", "host is not signed in yet — try again once it's online" (nothing is sent), the
// request's own error, "rename failed: <the service's error>" or "rename failed: server error".
boost::asio::awaitable<TextResult<void>> renameHostEverywhere(
    std::shared_ptr<HostControld> controller, std::string name);

// The controller's name when it has one, else the saved or computer's name.
std::string optionsCurrentName(const HostControld* controller);

// The sessions dialog's rows in the list's order: the control service's display name when not
// empty, else the id's first 8 bytes.
std::vector<ui::SessionRow> sessionRows(const std::vector<ipc::SessionInfo>& sessions,
                                        const std::map<std::string, std::string>* names);

// The language list of the Options dialog, in order.
inline constexpr std::array<std::string_view, 9> kOptionLanguages = {
    "system", "en", "de", "fr", "es", "zh", "zh-Hant", "ja", "ko"};
int languagePosition(std::string_view code);  // 0 when not listed

struct OptionsState {
  std::string name;
  std::string language;
  bool agentNotify = false;
  bool startOnBoot = false;
};

// How each setting is changed; every step reports its own failure.
struct OptionsSteps {
  std::function<void(const std::string& code)> setLanguage;
  std::function<TextResult<void>(const std::string& name)> rename;
  std::function<TextResult<void>(bool on)> setAgentNotify;
  std::function<TextResult<void>(bool on)> setStartOnBoot;
};

// Applies what differs from `current`, in order: language, name (when not empty), agent
// notifications, start on boot. A failing step shows its error (captioned as the dialog, the
// agent setting or the boot setting) and the later steps still run.
void applyOptions(
    const OptionsState& chosen, const OptionsState& current, const OptionsSteps& steps,
    const std::function<void(const std::string& caption, const std::string& text)>& showError);

}  // namespace hv::hostd
