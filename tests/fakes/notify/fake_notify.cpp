#include "tests/fakes/notify/fake_notify.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

namespace hv::fakes {

PrivateBus::PrivateBus() {
  FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
  if (!out) return;
  char line[512];
  if (std::fgets(line, sizeof line, out)) {
    address_ = line;
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r'))
      address_.pop_back();
  }
  if (std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
  ::pclose(out);
  if (pid_ <= 0) address_.clear();
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kXML = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

}  // namespace

struct FakeNotifications::Impl {
  Mode mode;
  GMainContext* ctx = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  std::thread thread;

  // The fake's thread only:
  GDBusConnection* bus = nullptr;
  guint registration = 0, owner = 0;
  std::uint32_t lastID = 0;
  std::vector<GDBusMethodInvocation*> held;  // silent mode's unanswered calls

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  bool owned = false;
  std::vector<Call> calls;
  std::vector<std::uint32_t> shown;

  void run(const std::string& address, std::promise<void>& ready) {
    g_main_context_push_thread_default(ctx);
    bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXML, nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* inv,
             gpointer p) { static_cast<Impl*>(p)->call(method, params, inv); },
          nullptr,
          nullptr,
          {}};
      registration = g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable,
                                                       this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      owner = g_bus_own_name_on_connection(
          bus, kName, G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer p) {
            auto* self = static_cast<Impl*>(p);
            std::lock_guard lock(self->mu);
            self->owned = true;
            self->changed.notify_all();
          },
          nullptr, this, nullptr);
    }
    ready.set_value();
    g_main_loop_run(loop);
    for (auto* inv : held) {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.Failed", "ended");
    }
    held.clear();
    if (bus) {
      g_bus_unown_name(owner);
      g_dbus_connection_unregister_object(bus, registration);
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    g_main_context_pop_thread_default(ctx);
  }

  void call(std::string_view method, GVariant* params, GDBusMethodInvocation* inv) {
    if (method == "Notify") {
      Call c;
      c.method = "Notify";
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      GVariantIter* actions = nullptr;
      GVariant* hints = nullptr;
      gint32 timeout = 0;
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &c.replacesId, &icon, &summary, &body,
                    &actions, &hints, &timeout);
      c.appName = app;
      c.summary = summary;
      c.body = body;
      const gchar* a = nullptr;
      while (g_variant_iter_loop(actions, "&s", &a)) c.actions.push_back(a);
      g_variant_iter_free(actions);
      if (GVariant* entry = g_variant_lookup_value(hints, "desktop-entry", G_VARIANT_TYPE_STRING)) {
        c.desktopEntry = g_variant_get_string(entry, nullptr);
        g_variant_unref(entry);
      }
      g_variant_unref(hints);
      if (mode == Mode::silent) {
        held.push_back(inv);
        record(std::move(c));
        return;
      }
      std::uint32_t id = 0;
      {
        std::lock_guard lock(mu);
        if (std::find(shown.begin(), shown.end(), c.replacesId) != shown.end()) {
          id = c.replacesId;
        } else {
          id = ++lastID;
          shown.push_back(id);
        }
      }
      c.id = id;
      record(std::move(c));
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", id));
    } else if (method == "CloseNotification") {
      Call c;
      c.method = "CloseNotification";
      g_variant_get(params, "(u)", &c.id);
      close(c.id, 3);
      record(std::move(c));
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else if (method == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", "body-markup", nullptr};
      g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
    } else {
      g_dbus_method_invocation_return_value(
          inv, g_variant_new("(ssss)", "hvfake-notify", "harvelin", "1.0", "1.2"));
    }
  }

  void record(Call c) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(c));
    changed.notify_all();
  }

  // The fake's thread: balloon `id` goes away with `reason`.
  void close(std::uint32_t id, std::uint32_t reason) {
    {
      std::lock_guard lock(mu);
      auto it = std::find(shown.begin(), shown.end(), id);
      if (it == shown.end()) return;
      shown.erase(it);
    }
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kName, "NotificationClosed",
                                  g_variant_new("(uu)", id, reason), nullptr);
  }

  void onThread(std::function<void()> fn) {
    std::promise<void> done;
    auto f = done.get_future();
    g_main_context_invoke_full(
        ctx, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>([&] {
          fn();
          done.set_value();
        }),
        [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    f.wait();
  }
};

FakeNotifications::FakeNotifications(const std::string& busAddress, Mode mode)
    : impl_(std::make_unique<Impl>()) {
  impl_->mode = mode;
  std::promise<void> ready;
  auto f = ready.get_future();
  impl_->thread = std::thread([this, busAddress, &ready] { impl_->run(busAddress, ready); });
  f.wait();
  std::unique_lock lock(impl_->mu);
  impl_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return impl_->owned; });
}

FakeNotifications::~FakeNotifications() {
  g_main_loop_quit(impl_->loop);
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->ctx);
}

bool FakeNotifications::Owned() const {
  std::lock_guard lock(impl_->mu);
  return impl_->owned;
}

std::vector<FakeNotifications::Call> FakeNotifications::Calls() const {
  std::lock_guard lock(impl_->mu);
  return impl_->calls;
}

bool FakeNotifications::WaitCalls(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->calls.size() >= n; });
}

std::vector<std::uint32_t> FakeNotifications::Shown() const {
  std::lock_guard lock(impl_->mu);
  return impl_->shown;
}

void FakeNotifications::Click(std::uint32_t id) {
  impl_->onThread([this, id] {
    g_dbus_connection_emit_signal(impl_->bus, nullptr, kPath, kName, "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
    impl_->close(id, 2);
  });
}

void FakeNotifications::Dismiss(std::uint32_t id) {
  impl_->onThread([this, id] { impl_->close(id, 1); });
}

}  // namespace hv::fakes
