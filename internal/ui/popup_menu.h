// The tray's popup menu: a popup window at the pointer, drawn by MenuRenderer, with a seat grab.
// A click on an item that is not disabled, or Return on the selected one, chooses it; a click
// outside or Esc chooses nothing (0). UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "internal/ui/menu_render.h"

namespace hv::ui {

// The system's menu font (GTK's font setting, in pixels), or none.
std::optional<MenuFont> systemMenuFont();

// Shows the menu with its top-left corner at (x, y) in root coordinates (the pointer when x < 0),
// moved to stay on the monitor. `done` runs once, after the window is gone.
void showPopupMenu(MenuRenderer& renderer, std::vector<MenuItem> items, int x, int y,
                   std::function<void(std::uint16_t id)> done);

}  // namespace hv::ui
