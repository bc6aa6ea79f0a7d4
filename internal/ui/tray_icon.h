// The notification icon: a StatusNotifierItem on the session bus when a StatusNotifierWatcher is
// there, else the XEmbed system tray. Everything here runs on the UI thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <cairo.h>

namespace hv::ui {

struct TrayEvents {
  std::function<void()> leftUp;
  std::function<void()> leftDblClk;
  std::function<void(int x, int y)> contextMenu;  // root coordinates; -1, -1 for the pointer
};

// A StatusNotifierItem has no double click: an Activate within the double-click time of an
// Activate that was a click is the double click.
class ActivateClicks {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ActivateClicks(std::chrono::milliseconds doubleClickTime) : limit_(doubleClickTime) {}
  // True when this Activate is a double click.
  bool activate(Clock::time_point now);

 private:
  std::chrono::milliseconds limit_;
  std::optional<Clock::time_point> lastClick_;
};

class TrayIcon {
 public:
  enum class Kind { none, statusNotifier, xembed };
  virtual ~TrayIcon() = default;
  virtual Kind kind() const = 0;
};

// Shows `icon` (ARGB32, square) with the tool tip `tip`. A watcher that goes away moves the icon
// to the XEmbed tray; with neither, one log line says so and the process runs on without one.
std::unique_ptr<TrayIcon> createTrayIcon(std::string tip, cairo_surface_t* icon, TrayEvents events);

// The host's icon image: a terminal card, drawn at `size` pixels.
cairo_surface_t* drawTrayImage(int size);

}  // namespace hv::ui
