#include "internal/ui/popup_menu.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace hv::ui {

std::optional<MenuFont> systemMenuFont() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return std::nullopt;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-font-name", &name, nullptr);
  if (!name) return std::nullopt;
  PangoFontDescription* d = pango_font_description_from_string(name);
  g_free(name);
  MenuFont font;
  font.face = pango_font_description_get_family(d) ? pango_font_description_get_family(d) : "";
  const double size = pango_font_description_get_size(d) / double(PANGO_SCALE);
  // Points at 96 dots per inch unless the size is in pixels already; a character height.
  const double px = pango_font_description_get_size_is_absolute(d) ? size : size * 96.0 / 72.0;
  font.height = -static_cast<int>(std::lround(px));
  font.weight = 400;
  pango_font_description_free(d);
  if (font.face.empty() || font.height == 0) return std::nullopt;
  return font;
}

namespace {

struct Popup {
  MenuRenderer* renderer;
  std::vector<MenuItem> items;
  MenuRenderer::Layout layout;
  std::function<void(std::uint16_t)> done;
  GtkWidget* window = nullptr;
  GdkSeat* grabbed = nullptr;
  int hover = -1;
  bool finished = false;
};

int itemAt(const Popup& p, double y) {
  for (std::size_t i = 0; i < p.items.size(); ++i) {
    if (y >= p.layout.tops[i] && y < p.layout.tops[i] + p.layout.heights[i]) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void finish(Popup* p, std::uint16_t id) {
  if (p->finished) return;
  p->finished = true;
  if (p->grabbed) gdk_seat_ungrab(p->grabbed);
  p->grabbed = nullptr;
  gtk_widget_destroy(p->window);
  auto done = std::move(p->done);
  delete p;
  if (done) done(id);
}

gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* p = static_cast<Popup*>(data);
  for (std::size_t i = 0; i < p->items.size(); ++i) {
    cairo_save(cr);
    cairo_translate(cr, 0, p->layout.tops[i]);
    p->renderer->drawItem(cr, p->items[i], p->layout.width, p->layout.heights[i],
                          static_cast<int>(i) == p->hover);
    cairo_restore(cr);
  }
  return TRUE;
}

void setHover(Popup* p, int index) {
  if (index == p->hover) return;
  p->hover = index;
  gtk_widget_queue_draw(p->window);
}

bool inside(const Popup& p, double x, double y) {
  return x >= 0 && y >= 0 && x < p.layout.width && y < p.layout.height;
}

gboolean onMotion(GtkWidget*, GdkEventMotion* e, gpointer data) {
  auto* p = static_cast<Popup*>(data);
  setHover(p, inside(*p, e->x, e->y) ? itemAt(*p, e->y) : -1);
  return TRUE;
}

gboolean onPress(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* p = static_cast<Popup*>(data);
  if (!inside(*p, e->x, e->y)) finish(p, 0);
  return TRUE;
}

gboolean onRelease(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* p = static_cast<Popup*>(data);
  if (!inside(*p, e->x, e->y)) return TRUE;
  const int i = itemAt(*p, e->y);
  if (i >= 0 && !p->items[i].disabled) finish(p, p->items[i].id);
  return TRUE;
}

void step(Popup* p, int dir) {
  const int n = static_cast<int>(p->items.size());
  int i = p->hover;
  for (int k = 0; k < n; ++k) {
    i = i < 0 ? (dir > 0 ? 0 : n - 1) : (i + dir + n) % n;
    if (!p->items[i].disabled) {
      setHover(p, i);
      return;
    }
  }
}

gboolean onKey(GtkWidget*, GdkEventKey* e, gpointer data) {
  auto* p = static_cast<Popup*>(data);
  switch (e->keyval) {
    case GDK_KEY_Escape:
      finish(p, 0);
      break;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_space:
      if (p->hover >= 0 && !p->items[p->hover].disabled) finish(p, p->items[p->hover].id);
      break;
    case GDK_KEY_Down:
      step(p, 1);
      break;
    case GDK_KEY_Up:
      step(p, -1);
      break;
    default:
      break;
  }
  return TRUE;
}

gboolean onGrabBroken(GtkWidget*, GdkEvent*, gpointer data) {
  finish(static_cast<Popup*>(data), 0);
  return TRUE;
}

gboolean onMapped(GtkWidget* w, GdkEvent*, gpointer data) {
  auto* p = static_cast<Popup*>(data);
  GdkWindow* gdkWindow = gtk_widget_get_window(w);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdkWindow));
  if (gdk_seat_grab(seat, gdkWindow, GDK_SEAT_CAPABILITY_ALL, TRUE, nullptr, nullptr, nullptr,
                    nullptr) == GDK_GRAB_SUCCESS) {
    p->grabbed = seat;
  }
  return FALSE;
}

}  // namespace

void showPopupMenu(MenuRenderer& renderer, std::vector<MenuItem> items, int x, int y,
                   std::function<void(std::uint16_t)> done) {
  auto* p = new Popup{&renderer, std::move(items), {}, std::move(done)};
  p->layout = renderer.layout(p->items);
  GdkDisplay* display = gdk_display_get_default();
  if (x < 0 || y < 0) {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gdk_device_get_position(pointer, nullptr, &x, &y);
  }
  GdkRectangle area{0, 0, 1 << 15, 1 << 15};
  if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y)) {
    gdk_monitor_get_workarea(monitor, &area);
  }
  p->layout.width = std::max(1, std::min(p->layout.width, area.width));
  // Like a menu at the cursor: flipped to the left or up when it would leave the monitor.
  if (x + p->layout.width > area.x + area.width) x -= p->layout.width;
  if (y + p->layout.height > area.y + area.height) y -= p->layout.height;
  x = std::max(x, area.x);
  y = std::max(y, area.y);

  GtkWidget* w = gtk_window_new(GTK_WINDOW_POPUP);
  p->window = w;
  gtk_window_set_type_hint(GTK_WINDOW(w), GDK_WINDOW_TYPE_HINT_POPUP_MENU);
  gtk_widget_set_app_paintable(w, TRUE);
  gtk_widget_set_size_request(w, p->layout.width, std::max(1, p->layout.height));
  gtk_window_move(GTK_WINDOW(w), x, y);
  gtk_widget_add_events(w, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                               GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK |
                               GDK_LEAVE_NOTIFY_MASK | GDK_STRUCTURE_MASK);
  g_signal_connect(w, "draw", G_CALLBACK(onDraw), p);
  g_signal_connect(w, "motion-notify-event", G_CALLBACK(onMotion), p);
  g_signal_connect(w, "button-press-event", G_CALLBACK(onPress), p);
  g_signal_connect(w, "button-release-event", G_CALLBACK(onRelease), p);
  g_signal_connect(w, "key-press-event", G_CALLBACK(onKey), p);
  g_signal_connect(w, "grab-broken-event", G_CALLBACK(onGrabBroken), p);
  g_signal_connect(w, "map-event", G_CALLBACK(onMapped), p);
  gtk_widget_show(w);
}

}  // namespace hv::ui
