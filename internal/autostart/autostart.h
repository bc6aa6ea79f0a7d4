// Start on boot: the host agent's XDG autostart entry, and the user's saved choice that every
// join re-applies.
#pragma once

#include <string>
#include <string_view>

#include "internal/sys/errors.h"
#include "internal/sys/paths.h"

namespace hv::autostart {

using sys::TextError;
using sys::TextResult;

// $XDG_CONFIG_HOME/autostart/harvelin.desktop (~/.config when unset).
std::string EntryPath();

// On exactly when the entry exists, whatever it holds.
TextResult<bool> Enabled();

// On writes the entry for `exe` (temporary file and rename, 0644); off removes it, a missing entry
// being no error.
TextResult<void> SetEnabled(bool on, const std::string& exe = sys::SelfExe());

// The entry's text for `exe`: its Exec line quoted by the Desktop Entry rules. A path holding "%"
// (which no consumer expands back inside quotes) or a control character is refused.
TextResult<std::string> EntryText(std::string_view exe);

// The saved choice and the one-time default, in the state folder.
inline constexpr std::string_view kPrefFile = "autostart-pref.txt";
inline constexpr std::string_view kInitFile = "autostart-init.txt";

// SetEnabled, then the choice saved ("on\n" or "off\n", 0600) only when that succeeded.
TextResult<void> setAutostartEnabled(bool on, const std::string& exe = sys::SelfExe());

// Brings the entry to the saved choice, when one was saved; logs what it did.
void reconcileAutostartPref(const std::string& exe = sys::SelfExe());

// Once per installation (the marker file): turns start on boot on when it is off.
void applyDefaultAutostartOnce(const std::string& exe = sys::SelfExe());

}  // namespace hv::autostart
