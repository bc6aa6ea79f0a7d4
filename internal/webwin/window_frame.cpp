#include "internal/webwin/window_frame.h"

#include <array>
#include <cstdio>
#include <optional>

namespace hv::webwin {
namespace {

constexpr int kBorder = 5;   // pixels along each edge that resize
constexpr int kCorner = 16;  // how far along an edge its corner reaches

// The edge of a width × height window at (x, y), none inside.
std::optional<GdkWindowEdge> edgeAt(int x, int y, int width, int height) {
  const bool left = x < kBorder, right = x >= width - kBorder;
  const bool top = y < kBorder, bottom = y >= height - kBorder;
  if (!left && !right && !top && !bottom) return std::nullopt;
  const bool nearLeft = x < kCorner, nearRight = x >= width - kCorner;
  const bool nearTop = y < kCorner, nearBottom = y >= height - kCorner;
  if ((top && nearLeft) || (left && nearTop)) return GDK_WINDOW_EDGE_NORTH_WEST;
  if ((top && nearRight) || (right && nearTop)) return GDK_WINDOW_EDGE_NORTH_EAST;
  if ((bottom && nearLeft) || (left && nearBottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if ((bottom && nearRight) || (right && nearBottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  return left ? GDK_WINDOW_EDGE_WEST : GDK_WINDOW_EDGE_EAST;
}

struct CursorKind {
  const char* name;
  GdkCursorType fallback;
};
// In the order of GdkWindowEdge.
constexpr std::array<CursorKind, 8> kCursors{{
    {"nw-resize", GDK_TOP_LEFT_CORNER},
    {"n-resize", GDK_TOP_SIDE},
    {"ne-resize", GDK_TOP_RIGHT_CORNER},
    {"w-resize", GDK_LEFT_SIDE},
    {"e-resize", GDK_RIGHT_SIDE},
    {"sw-resize", GDK_BOTTOM_LEFT_CORNER},
    {"s-resize", GDK_BOTTOM_SIDE},
    {"se-resize", GDK_BOTTOM_RIGHT_CORNER},
}};

struct Edges {
  GtkWindow* window;
  GtkWidget* view;
  std::array<GdkCursor*, 8> cursors{};  // made when first shown
  bool shown = false;                   // an edge cursor is on the view
  GdkCursor* saved = nullptr;           // the view's cursor before it

  ~Edges() {
    for (GdkCursor* c : cursors) {
      if (c) g_object_unref(c);
    }
    if (saved) g_object_unref(saved);
  }

  // The edge under the pointer at screen position (xRoot, yRoot), when the window can be resized.
  std::optional<GdkWindowEdge> under(double xRoot, double yRoot) const {
    GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(window));
    if (!top || !gtk_window_get_resizable(window)) return std::nullopt;
    constexpr int kFixed =
        GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
    if (gdk_window_get_state(top) & kFixed) return std::nullopt;
    int x = 0, y = 0;
    gdk_window_get_origin(top, &x, &y);
    return edgeAt(static_cast<int>(xRoot) - x, static_cast<int>(yRoot) - y,
                  gtk_widget_get_allocated_width(GTK_WIDGET(window)),
                  gtk_widget_get_allocated_height(GTK_WIDGET(window)));
  }

  void show(std::optional<GdkWindowEdge> edge) {
    GdkWindow* w = gtk_widget_get_window(view);
    if (!w) return;
    if (!edge) {
      if (!shown) return;
      gdk_window_set_cursor(w, saved);
      if (saved) g_object_unref(saved);
      saved = nullptr;
      shown = false;
      return;
    }
    GdkCursor*& c = cursors[*edge];
    if (!c) {
      GdkDisplay* d = gdk_window_get_display(w);
      c = gdk_cursor_new_from_name(d, kCursors[*edge].name);
      if (!c) c = gdk_cursor_new_for_display(d, kCursors[*edge].fallback);
    }
    if (!shown) {
      saved = gdk_window_get_cursor(w);
      if (saved) g_object_ref(saved);
      shown = true;
    }
    gdk_window_set_cursor(w, c);
  }
};

constexpr int kButtons = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK;

}  // namespace

void AddResizeEdges(GtkWindow* window, GtkWidget* view) {
  auto* edges = new Edges{window, view};
  g_object_set_data_full(G_OBJECT(view), "hv-resize-edges", edges,
                         [](gpointer p) { delete static_cast<Edges*>(p); });
  // Connected before the view's own handlers run, which would take the events.
  g_signal_connect(view, "motion-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer p) -> gboolean {
                     auto* self = static_cast<Edges*>(p);
                     auto edge =
                         (e->state & kButtons) ? std::nullopt : self->under(e->x_root, e->y_root);
                     self->show(edge);
                     return edge.has_value();
                   }),
                   edges);
  g_signal_connect(view, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer p) -> gboolean {
                     auto* self = static_cast<Edges*>(p);
                     auto edge = self->under(e->x_root, e->y_root);
                     if (!edge) return FALSE;
                     if (e->type == GDK_BUTTON_PRESS && e->button == GDK_BUTTON_PRIMARY) {
                       self->show(std::nullopt);
                       gtk_window_begin_resize_drag(self->window, *edge, e->button,
                                                    static_cast<gint>(e->x_root),
                                                    static_cast<gint>(e->y_root), e->time);
                     }
                     return TRUE;
                   }),
                   edges);
  g_signal_connect(view, "leave-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventCrossing*, gpointer p) -> gboolean {
                     static_cast<Edges*>(p)->show(std::nullopt);
                     return FALSE;
                   }),
                   edges);
}

void PaintWindowBackground(GtkWindow* window, const std::uint8_t rgb[3]) {
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: rgb(%u, %u, %u); }", rgb[0], rgb[1],
                rgb[2]);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace hv::webwin
