// The tray's menu and clicks without a display: the menu built from what the controller and the
// session daemon said, the click machine, and the short texts the menu and dialogs show.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ui/menu_render.h"

namespace hv::hostd {

// "%dd", "%dh", "%dm" or "%ds" of whole seconds (integer divisions: 90 s is "1m").
std::string humanDur(std::int64_t secs);
std::string humanUptimeShort(std::chrono::steady_clock::duration d);

// The display name of a shell: its base name without ".exe", lower-cased; cmd, powershell, pwsh
// get their product names; sh, zsh and bash themselves; anything else stays as given.
std::string shellLabel(std::string_view shell);

// The exit question, with the clause about the sessions it ends.
std::string sessTerminateClause(std::size_t n);
std::string exitConfirmBody(std::size_t n);

// What one menu build shows, read once.
struct TrayView {
  bool controller = false;  // the host runs with a control service
  std::string status;       // the controller's status line
  bool online = false;
  std::string account;  // the signed-in e-mail, "" when none
  std::chrono::steady_clock::duration uptime{};
  bool updateOffered = false;
  std::optional<std::size_t> sessions;  // the daemon's count, none when it did not answer
};

struct TrayActions {
  std::function<void()> signIn, openClient, sessions, about, options, signOut, exit;
};

struct TrayItem {
  ui::MenuItem look;
  std::function<void()> action;  // none for the header and separators
};

// The menu's entries, ids from 100 in order (separators take ids too).
std::vector<TrayItem> buildTrayMenu(const TrayView& view, const TrayActions& actions);

// Left clicks, double clicks and the context menu as the tray icon reports them. A left click
// opens the menu after 500 ms unless a double click comes first; the button-up ending a double
// click (within 450 ms of it) is ignored; a context-menu request opens the menu at once. Runs
// on one thread; the timer is the caller's.
class ClickMachine {
 public:
  using Clock = std::chrono::steady_clock;
  struct Hooks {
    std::function<Clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> startTimer;  // replaces a pending one
    std::function<void()> killTimer;
    std::function<void()> showMenu;
    std::function<void()> openClient;
  };
  static constexpr std::chrono::milliseconds kClickDelay{500};
  static constexpr std::chrono::milliseconds kDblClkGuard{450};

  explicit ClickMachine(Hooks hooks) : hooks_(std::move(hooks)) {}

  void leftUp();
  void leftDblClk();
  void contextMenu();
  void timer();  // the click timer fired
  bool timerPending() const { return timerPending_; }

 private:
  void kill();
  Hooks hooks_;
  bool timerPending_ = false;
  std::optional<Clock::time_point> lastDblClk_;
};

}  // namespace hv::hostd
