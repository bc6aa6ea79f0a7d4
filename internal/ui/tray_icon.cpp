#include "internal/ui/tray_icon.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "internal/sys/log.h"

namespace hv::ui {

bool ActivateClicks::activate(Clock::time_point now) {
  if (lastClick_ && now - *lastClick_ < limit_) {
    lastClick_.reset();
    return true;
  }
  lastClick_ = now;
  return false;
}

cairo_surface_t* drawTrayImage(int size) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, size / 32.0, size / 32.0);
  // A rounded card with a prompt and a cursor.
  const double r = 5;
  cairo_new_sub_path(cr);
  cairo_arc(cr, 29 - r, 4 + r, r, -M_PI / 2, 0);
  cairo_arc(cr, 29 - r, 28 - r, r, 0, M_PI / 2);
  cairo_arc(cr, 3 + r, 28 - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, 3 + r, 4 + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.13, 0.45, 0.85);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 2.6);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, 9, 11);
  cairo_line_to(cr, 14, 16);
  cairo_line_to(cr, 9, 21);
  cairo_stroke(cr);
  cairo_move_to(cr, 17, 21);
  cairo_line_to(cr, 23, 21);
  cairo_stroke(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  return s;
}

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

std::chrono::milliseconds doubleClickTime() {
  gint ms = 400;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_get(settings, "gtk-double-click-time", &ms, nullptr);
  }
  return std::chrono::milliseconds(ms);
}

class Icon final : public TrayIcon {
 public:
  Icon(std::string tip, cairo_surface_t* image, TrayEvents events)
      : tip_(std::move(tip)),
        image_(cairo_surface_reference(image)),
        events_(std::move(events)),
        clicks_(doubleClickTime()) {}

  ~Icon() override {
    if (watch_) g_bus_unwatch_name(watch_);
    unregisterItem();
    if (status_) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gtk_status_icon_set_visible(status_, FALSE);
      G_GNUC_END_IGNORE_DEPRECATIONS
      g_object_unref(status_);
    }
    if (noTrayTimer_) g_source_remove(noTrayTimer_);
    if (bus_) g_object_unref(bus_);
    if (info_) g_dbus_node_info_unref(info_);
    cairo_surface_destroy(image_);
  }

  Kind kind() const override { return kind_; }

  void start() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
      g_clear_error(&error);
      useXEmbed();
      return;
    }
    // The first answer says whether a watcher is there; later ones follow it coming and going.
    watch_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &Icon::watcherAppeared, &Icon::watcherVanished, this,
                                            nullptr);
  }

 private:
  static void watcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    static_cast<Icon*>(data)->registerItem();
  }
  static void watcherVanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Icon*>(data);
    if (self->kind_ == Kind::statusNotifier) {
      sys::Log("tray: the StatusNotifierWatcher went away; using the XEmbed tray");
    }
    self->unregisterItem();
    self->useXEmbed();
  }

  void registerItem() {
    if (!info_) info_ = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&Icon::onCall, &Icon::onGet, nullptr, {}};
    GError* error = nullptr;
    if (!object_) {
      object_ = g_dbus_connection_register_object(bus_, kItemPath, info_->interfaces[0], &vtable,
                                                  this, nullptr, &error);
      if (!object_) {
        sys::Log("tray: status notifier item: {}", error ? error->message : "not registered");
        g_clear_error(&error);
        useXEmbed();
        return;
      }
    }
    if (!ownedName_) {
      busName_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
      ownedName_ = g_bus_own_name_on_connection(bus_, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                nullptr, nullptr, nullptr, nullptr);
    }
    g_dbus_connection_call(bus_, kWatcher, "/StatusNotifierWatcher", kWatcher,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", busName_.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &Icon::registered, this);
  }

  static void registered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // The icon lives as long as the main loop, so `data` is still this icon.
    auto* self = static_cast<Icon*>(data);
    if (!reply) {
      sys::Log("tray: the StatusNotifierWatcher refused the icon: {}", error->message);
      g_clear_error(&error);
      self->useXEmbed();
      return;
    }
    g_variant_unref(reply);
    sys::Log("tray: icon registered with the StatusNotifierWatcher as {}", self->busName_);
    self->kind_ = Kind::statusNotifier;
    self->hideXEmbed();
  }

  void unregisterItem() {
    if (object_) g_dbus_connection_unregister_object(bus_, object_);
    object_ = 0;
    if (ownedName_) g_bus_unown_name(ownedName_);
    ownedName_ = 0;
  }

  GVariant* pixmaps() const {
    cairo_surface_flush(image_);
    const int w = cairo_image_surface_get_width(image_);
    const int h = cairo_image_surface_get_height(image_);
    const int stride = cairo_image_surface_get_stride(image_);
    const unsigned char* data = cairo_image_surface_get_data(image_);
    // ARGB32 in network byte order, not premultiplied.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      for (int x = 0; x < w; ++x) {
        const std::uint32_t p = row[x];
        const unsigned a = p >> 24;
        auto un = [a](unsigned c) {
          return a ? static_cast<char>(std::min(255u, c * 255 / a)) : 0;
        };
        bytes += static_cast<char>(a);
        bytes += un((p >> 16) & 0xff);
        bytes += un((p >> 8) & 0xff);
        bytes += un(p & 0xff);
      }
    }
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    g_variant_builder_add_value(
        &b, g_variant_new(
                "(ii@ay)", w, h,
                g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1)));
    return g_variant_builder_end(&b);
  }

  static GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* property, GError** error, gpointer data) {
    auto* self = static_cast<Icon*>(data);
    const std::string p = property;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string("harvelin");
    if (p == "Title") return g_variant_new_string(self->tip_.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string("");
    if (p == "IconPixmap") return self->pixmaps();
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", self->pixmaps(), self->tip_.c_str(), "");
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                     gpointer data) {
    auto* self = static_cast<Icon*>(data);
    const std::string m = method;
    if (m == "Activate" || m == "SecondaryActivate") {
      if (self->clicks_.activate(ActivateClicks::Clock::now())) {
        if (self->events_.leftDblClk) self->events_.leftDblClk();
      } else if (self->events_.leftUp) {
        self->events_.leftUp();
      }
    } else if (m == "ContextMenu") {
      gint x = -1, y = -1;
      g_variant_get(params, "(ii)", &x, &y);
      if (self->events_.contextMenu) self->events_.contextMenu(x, y);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void useXEmbed() {
    kind_ = Kind::none;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!status_) {
      const int size = cairo_image_surface_get_width(image_);
      GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(image_, 0, 0, size, size);
      status_ = gtk_status_icon_new_from_pixbuf(pixbuf);
      g_object_unref(pixbuf);
      gtk_status_icon_set_tooltip_text(status_, tip_.c_str());
      gtk_status_icon_set_title(status_, tip_.c_str());
      gtk_status_icon_set_name(status_, "harvelin");
      g_signal_connect(status_, "button-press-event", G_CALLBACK(&Icon::onPress), this);
      g_signal_connect(status_, "button-release-event", G_CALLBACK(&Icon::onRelease), this);
      g_signal_connect(status_, "popup-menu", G_CALLBACK(&Icon::onPopup), this);
      g_signal_connect(status_, "notify::embedded", G_CALLBACK(&Icon::onEmbedded), this);
    }
    gtk_status_icon_set_visible(status_, TRUE);
    if (gtk_status_icon_is_embedded(status_)) {
      kind_ = Kind::xembed;
      sys::Log("tray: icon in the XEmbed tray");
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (kind_ != Kind::xembed && !noTrayTimer_ && !noTrayLogged_) {
      noTrayTimer_ = g_timeout_add_seconds(3, &Icon::noTrayCheck, this);
    }
  }

  void hideXEmbed() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (status_) gtk_status_icon_set_visible(status_, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  static gboolean noTrayCheck(gpointer data) {
    auto* self = static_cast<Icon*>(data);
    self->noTrayTimer_ = 0;
    if (self->kind_ == Kind::none && !self->noTrayLogged_) {
      self->noTrayLogged_ = true;
      sys::Log(
          "tray: no system tray available (no StatusNotifierWatcher, no XEmbed tray); "
          "running without an icon");
    }
    return G_SOURCE_REMOVE;
  }

  static void onEmbedded(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<Icon*>(data);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const bool embedded = gtk_status_icon_is_embedded(self->status_);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (self->kind_ == Kind::statusNotifier) return;
    self->kind_ = embedded ? Kind::xembed : Kind::none;
    if (embedded) sys::Log("tray: icon in the XEmbed tray");
  }

  static gboolean onPress(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Icon*>(data);
    if (event->button == 1 && event->type == GDK_2BUTTON_PRESS && self->events_.leftDblClk) {
      self->events_.leftDblClk();
    }
    return FALSE;
  }

  static gboolean onRelease(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Icon*>(data);
    if (event->button == 1 && self->events_.leftUp) self->events_.leftUp();
    return FALSE;
  }

  static void onPopup(GtkStatusIcon*, guint, guint, gpointer data) {
    auto* self = static_cast<Icon*>(data);
    if (self->events_.contextMenu) self->events_.contextMenu(-1, -1);
  }

  const std::string tip_;
  cairo_surface_t* image_;
  TrayEvents events_;
  ActivateClicks clicks_;
  Kind kind_ = Kind::none;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint watch_ = 0, object_ = 0, ownedName_ = 0, noTrayTimer_ = 0;
  bool noTrayLogged_ = false;
  std::string busName_;
  GtkStatusIcon* status_ = nullptr;
};

}  // namespace

std::unique_ptr<TrayIcon> createTrayIcon(std::string tip, cairo_surface_t* icon,
                                         TrayEvents events) {
  auto tray = std::make_unique<Icon>(std::move(tip), icon, std::move(events));
  tray->start();
  return tray;
}

}  // namespace hv::ui
