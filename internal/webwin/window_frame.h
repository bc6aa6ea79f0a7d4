// What a frameless window needs of the frame it does not have: a few pixels along its edges and
// corners that show the matching cursor and start the window manager's resize, and a background
// in the page's colour wherever the page has not painted yet.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

namespace hv::webwin {

// Resize edges on `view`, the widget that fills `window`; a press there is not the page's. None
// while the window is maximised, full-screen or tiled.
void AddResizeEdges(GtkWindow* window, GtkWidget* view);

// The window's own background, behind the page: red, green, blue.
void PaintWindowBackground(GtkWindow* window, const std::uint8_t rgb[3]);

}  // namespace hv::webwin
