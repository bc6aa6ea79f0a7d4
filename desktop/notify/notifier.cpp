#include "desktop/notify/notifier.h"

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/sys/log.h"

namespace hv::desktop {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr std::size_t kTitleChars = 63;
constexpr std::size_t kBodyChars = 255;

// Valid UTF-8 up to the first NUL, at most `chars` code points.
std::string cut(std::string_view text, std::size_t chars) {
  text = text.substr(0, text.find('\0'));
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out = valid;
  g_free(valid);
  if (static_cast<std::size_t>(g_utf8_strlen(out.c_str(), -1)) > chars) {
    const char* end = g_utf8_offset_to_pointer(out.c_str(), static_cast<glong>(chars));
    out.resize(static_cast<std::size_t>(end - out.c_str()));
  }
  return out;
}

}  // namespace

void SetAppID(std::string_view id) {
  if (id.find('\0') != std::string_view::npos) return;
  std::string text(id);
  g_set_prgname(text.c_str());
  g_set_application_name(text.c_str());
}

std::string balloonTitle(std::string_view title) {
  return cut(title, kTitleChars);
}

std::string balloonBody(std::string_view body) {
  std::string text = cut(body, kBodyChars);
  gchar* escaped = g_markup_escape_text(text.c_str(), -1);
  std::string out = escaped;
  g_free(escaped);
  return out;
}

struct Notifier::Core : std::enable_shared_from_this<Notifier::Core> {
  struct Balloon {
    std::uint64_t seq = 0;
    std::string title, body;
  };

  explicit Core(Options o) : opts(std::move(o)) {}
  ~Core() {
    if (ctx) g_main_context_unref(ctx);
  }

  const Options opts;
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  std::once_flag started;

  // The notifier's thread only:
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  bool logged = false;
  bool stopping = false;        // the loop has ended
  std::uint64_t seq = 0;        // counts Notify calls
  std::uint32_t shown = 0;      // the service's id of the shown balloon; 0: none
  bool inflight = false;        // a Notify call is unanswered
  bool closeOnReply = false;    // the balloon expired while its call was unanswered
  std::optional<Balloon> next;  // the newest balloon waiting for that answer
  std::function<void()> click;  // the latest balloon's action

  // Runs `fn` once when `source` fires, on the notifier's thread.
  void attach(GSource* source, std::function<void()> fn) {
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    g_source_attach(source, ctx);
    g_source_unref(source);
  }

  // Runs `fn` on the notifier's thread.
  void post(std::function<void()> fn) { attach(g_idle_source_new(), std::move(fn)); }

  void start() {
    ctx = g_main_context_new();
    loop = g_main_loop_new(ctx, FALSE);
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;
    thread = std::thread([&, this] {
      g_main_context_push_thread_default(ctx);
      connect();
      {
        std::lock_guard lock(mu);
        ready = true;
      }
      cv.notify_one();
      g_main_loop_run(loop);
      stopping = true;
      if (bus) {
        g_dbus_connection_signal_unsubscribe(bus, subscription);
        // Unanswered calls end here, their callbacks queued below.
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
      }
      // What was queued after the loop ended runs (and does nothing) or is freed here.
      while (g_main_context_iteration(ctx, FALSE)) {
      }
      if (bus) g_object_unref(bus);
      bus = nullptr;
      g_main_context_pop_thread_default(ctx);
      g_main_loop_unref(loop);
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ready; });
  }

  void stop() {
    if (!thread.joinable()) return;
    g_main_loop_quit(loop);
    thread.join();
  }

  void logOnce(const char* what, const GError* err) {
    if (logged) return;
    logged = true;
    sys::Log("notify: {}: {}", what, err ? err->message : "unknown error");
  }

  void connect() {
    GError* err = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (address) {
      bus = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &err);
      g_free(address);
    }
    if (!bus) {
      logOnce("no session bus", err);
      if (err) g_error_free(err);
      return;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    subscription = g_dbus_connection_signal_subscribe(
        bus, kService, kService, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
           GVariant* params, gpointer p) { static_cast<Core*>(p)->signal(member, params); },
        this, nullptr);
  }

  void notify(Balloon b) {
    if (!bus || stopping) return;
    if (inflight) {
      next = std::move(b);
      return;
    }
    send(std::move(b));
  }

  void send(Balloon b) {
    if (!bus || stopping) return;
    inflight = true;
    closeOnReply = false;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(opts.desktopEntry.c_str()));
    GVariant* params = g_variant_new("(susssasa{sv}i)", opts.appName.c_str(), shown, "",
                                     b.title.c_str(), b.body.c_str(), &actions, &hints, -1);
    g_dbus_connection_call(
        bus, kService, kPath, kService, "Notify", params, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(opts.callTimeout.count()), nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
          GError* err = nullptr;
          GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
          static_cast<Core*>(p)->answered(v, err);
          if (v) g_variant_unref(v);
          if (err) g_error_free(err);
        },
        this);
  }

  void answered(GVariant* v, GError* err) {
    inflight = false;
    if (stopping) return;
    if (!v) {
      logOnce("notifications unavailable", err);
      shown = 0;
    } else {
      guint32 id = 0;
      g_variant_get(v, "(u)", &id);
      shown = id;
      if (closeOnReply) remove();
    }
    if (next) {
      Balloon b = std::move(*next);
      next.reset();
      send(std::move(b));
    }
  }

  // Closes the shown balloon and forgets its action.
  void remove() {
    click = nullptr;
    if (inflight) {
      closeOnReply = true;
      return;
    }
    if (!shown || !bus || stopping) return;
    // No answer is awaited.
    GDBusMessage* m =
        g_dbus_message_new_method_call(kService, kPath, kService, "CloseNotification");
    g_dbus_message_set_body(m, g_variant_new("(u)", shown));
    g_dbus_message_set_flags(m, GDBusMessageFlags(G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED |
                                                  G_DBUS_MESSAGE_FLAGS_NO_AUTO_START));
    g_dbus_connection_send_message(bus, m, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(m);
    shown = 0;
  }

  void expire(std::uint64_t s) {
    if (s != seq) return;  // a newer balloon came
    next.reset();
    remove();
  }

  void signal(std::string_view member, GVariant* params) {
    if (member == "ActionInvoked" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* key = nullptr;
      g_variant_get(params, "(u&s)", &id, &key);
      if (id == 0 || id != shown || inflight) return;
      std::function<void()> action = std::move(click);
      remove();
      if (action) action();
    } else if (member == "NotificationClosed" &&
               g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0, reason = 0;
      g_variant_get(params, "(uu)", &id, &reason);
      if (id == 0 || id != shown || inflight) return;
      shown = 0;
      click = nullptr;
    }
  }
};

Notifier::Notifier(Options options) : core_(std::make_shared<Core>(std::move(options))) {}

Notifier::~Notifier() {
  core_->stop();
}

void Notifier::Notify(std::string title, std::string body, std::function<void()> onClick) {
  std::call_once(core_->started, [c = core_.get()] { c->start(); });
  Core::Balloon b{0, balloonTitle(title), balloonBody(body)};
  std::weak_ptr<Core> weak = core_;
  core_->post([c = core_.get(), weak, b = std::move(b), onClick = std::move(onClick)]() mutable {
    b.seq = ++c->seq;
    c->click = std::move(onClick);
    const std::uint64_t s = b.seq;
    c->notify(std::move(b));
    auto fire = [weak, s] {
      if (auto core = weak.lock()) core->post([c = core.get(), s] { c->expire(s); });
    };
    if (c->opts.after) {
      c->opts.after(c->opts.lifetime, fire);
      return;
    }
    c->attach(g_timeout_source_new(static_cast<guint>(c->opts.lifetime.count())), fire);
  });
}

void Notifier::Flush() {
  std::call_once(core_->started, [c = core_.get()] { c->start(); });
  std::promise<void> done;
  auto f = done.get_future();
  core_->post([&done] { done.set_value(); });
  f.wait();
}

}  // namespace hv::desktop
