#include "hostd/tray/tray_menu.h"

#include <algorithm>
#include <cctype>

#include "internal/sys/file.h"
#include "internal/uitext/fill.h"
#include "internal/uitext/language.h"

namespace hv::hostd {

std::string humanDur(std::int64_t s) {
  if (s >= 86400) return std::to_string(s / 86400) + "d";
  if (s >= 3600) return std::to_string(s / 3600) + "h";
  if (s < 60) return std::to_string(s) + "s";
  return std::to_string(s / 60) + "m";
}

std::string humanUptimeShort(std::chrono::steady_clock::duration d) {
  return humanDur(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

std::string shellLabel(std::string_view shell) {
  std::string_view base = shell;
  if (auto cut = base.find_last_of("/\\"); cut != std::string_view::npos) {
    base = base.substr(cut + 1);
  }
  std::string name(base);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  if (name == "cmd") return "Command Prompt";
  if (name == "powershell" || name == "pwsh") return "PowerShell";
  if (name == "sh" || name == "zsh" || name == "bash") return name;
  return std::string(shell);
}

std::string sessTerminateClause(std::size_t n) {
  if (n == 1) return std::string(uitext::T().ExitTerminateOne);
  if (n >= 2) return uitext::Fill(uitext::T().ExitTerminateMany, {n});
  return "";
}

std::string exitConfirmBody(std::size_t n) {
  std::string body(uitext::T().ExitQuestion);
  const std::string clause = sessTerminateClause(n);
  if (!clause.empty()) body += "\n\n" + clause;
  return body;
}

std::vector<TrayItem> buildTrayMenu(const TrayView& v, const TrayActions& a) {
  const uitext::UiText& t = uitext::T();
  std::vector<TrayItem> items;
  auto add = [&items](ui::MenuItem look, std::function<void()> action = {}) {
    look.id = static_cast<std::uint16_t>(100 + items.size());
    items.push_back({std::move(look), std::move(action)});
  };
  auto separator = [&add] { add({.kind = ui::kSeparator, .disabled = true}); };
  const bool signedIn = v.online || !v.account.empty();
  if (v.controller) {
    if (signedIn) {
      ui::MenuItem header{.kind = ui::kHeader, .disabled = true};
      header.line1 =
          sys::TrimSpace(v.account).empty() ? std::string(t.SignedInFallback) : v.account;
      header.online = v.online;
      if (v.online) {
        header.line2 = t.StatusOnline;
        header.uptime = humanUptimeShort(v.uptime);
      } else {
        header.line2 = v.status;
      }
      add(std::move(header));
    } else {
      add({.kind = ui::kNormal, .line1 = std::string(t.TraySignIn) + "\u2026"}, a.signIn);
    }
    separator();
  }
  add({.kind = ui::kBold, .line1 = std::string(t.TrayOpenClient)}, a.openClient);
  separator();
  add({.kind = ui::kNormal,
       .line1 = v.sessions ? uitext::Fill(t.TraySessionsMenuCount, {*v.sessions})
                           : std::string(t.TraySessionsMenu)},
      a.sessions);
  separator();
  add({.kind = ui::kNormal, .line1 = std::string(t.TrayAbout), .updot = v.updateOffered}, a.about);
  if (v.controller) {
    add({.kind = ui::kNormal, .line1 = std::string(t.TrayOptions)}, a.options);
    if (signedIn) {
      separator();
      add({.kind = ui::kNormal, .line1 = std::string(t.TraySignOut)}, a.signOut);
    }
  }
  separator();
  add({.kind = ui::kNormal, .line1 = std::string(t.TrayExit)}, a.exit);
  return items;
}

void ClickMachine::kill() {
  if (timerPending_) hooks_.killTimer();
  timerPending_ = false;
}

void ClickMachine::leftUp() {
  if (lastDblClk_ && hooks_.now() - *lastDblClk_ < kDblClkGuard) return;
  kill();
  hooks_.startTimer(kClickDelay);
  timerPending_ = true;
}

void ClickMachine::leftDblClk() {
  kill();
  lastDblClk_ = hooks_.now();
  hooks_.openClient();
}

void ClickMachine::contextMenu() {
  kill();
  hooks_.showMenu();
}

void ClickMachine::timer() {
  if (!timerPending_) return;
  kill();
  hooks_.showMenu();
}

}  // namespace hv::hostd
