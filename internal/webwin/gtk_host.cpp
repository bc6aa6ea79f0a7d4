#include "internal/webwin/gtk_host.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <openssl/crypto.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "internal/net/mime.h"
#include "internal/sys/log.h"
#include "internal/sys/paths.h"
#include "internal/sys/spawn.h"
#include "internal/webwin/bridge_script.h"
#include "internal/webwin/call_pool.h"
#include "internal/webwin/event_queue.h"
#include "internal/webwin/single_instance.h"
#include "internal/webwin/window_frame.h"

namespace hv::webwin {
namespace {

namespace json = boost::json;

constexpr const char* kScheme = "hvapp";
constexpr std::string_view kOrigin = "hvapp://app/";
// One evaluation carries about this much; the next waits until the page has run it.
constexpr std::size_t kBatchBytes = 4 << 20;

// The page is the whole program: the browser's own Back, Forward, Stop and Reload leave the menu
// (a reload would drop the page's state); editing entries stay. TRUE: nothing left to show.
gboolean withoutNavigation(WebKitContextMenu* menu) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* i = items; i; i = i->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(i->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        webkit_context_menu_remove(menu, item);
        break;
      default:
        break;
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0;
}

// Runs `fn` on the GTK thread; callable from any thread.
void onGtk(std::function<void()> fn, int priority = G_PRIORITY_DEFAULT) {
  g_idle_add_full(
      priority,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// A call's reply, answered once on the GTK thread.
class Reply {
 public:
  Reply(WebKitScriptMessageReply* reply, JSCContext* ctx)
      : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  ~Reply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(ctx_);
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // Rejects the page's promise: for messages that are not calls of this page's bridge.
  void Refuse(const char* text) { webkit_script_message_reply_return_error_message(reply_, text); }

  void Send(const CallResult& r) {
    std::string text = ReplyJSON(r);
    JSCValue* v = jsc_value_new_string(ctx_, text.c_str());
    webkit_script_message_reply_return_value(reply_, v);
    g_object_unref(v);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
};

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void finishEmpty(WebKitURISchemeRequest* req, int status) {
  GInputStream* body = g_memory_input_stream_new();
  WebKitURISchemeResponse* res = webkit_uri_scheme_response_new(body, 0);
  webkit_uri_scheme_response_set_status(res, status, nullptr);
  webkit_uri_scheme_request_finish_with_response(req, res);
  g_object_unref(res);
  g_object_unref(body);
}

// A route's streamed answer: the body goes through a stream socket pair that WebKit reads on the
// GTK thread. One byte waits unread at the writing end from the start: read before a clean
// close, it makes the reader see the end of the body; left unread by Abort, the close resets the
// reader's side, and WebKit fails the load.
class PipeResponse final : public RouteResponse {
 public:
  explicit PipeResponse(WebKitURISchemeRequest* req)
      : req_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req))) {}
  ~PipeResponse() override {
    if (!started_) {
      auto* req = req_;
      onGtk([req] {
        finishEmpty(req, 404);
        g_object_unref(req);
      });
    }
    if (writeFd_ >= 0) {
      char b;
      if (!aborted_) (void)!read(writeFd_, &b, 1);
      close(writeFd_);
    }
  }

  void Start(int status, Headers headers) override {
    if (started_) return;
    started_ = true;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0 || write(fds[0], "", 1) != 1) {
      auto* req = req_;
      onGtk([req] {
        finishEmpty(req, 500);
        g_object_unref(req);
      });
      return;
    }
    writeFd_ = fds[1];
    auto* req = req_;
    int readFd = fds[0];
    onGtk([req, readFd, status, headers = std::move(headers)] {
      GInputStream* body = g_unix_input_stream_new(readFd, TRUE);
      WebKitURISchemeResponse* res = webkit_uri_scheme_response_new(body, -1);
      webkit_uri_scheme_response_set_status(res, status, nullptr);
      SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      for (const auto& [name, value] : headers) {
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
          webkit_uri_scheme_response_set_content_type(res, value.c_str());
        }
        soup_message_headers_append(h, name.c_str(), value.c_str());
      }
      webkit_uri_scheme_response_set_http_headers(res, h);
      webkit_uri_scheme_request_finish_with_response(req, res);
      g_object_unref(res);
      g_object_unref(body);
      g_object_unref(req);
    });
  }

  bool Write(std::string_view bytes) override {
    if (writeFd_ < 0) return false;
    while (!bytes.empty()) {
      ssize_t n = send(writeFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // EPIPE: the page stopped reading
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void Abort() override { aborted_ = true; }

 private:
  WebKitURISchemeRequest* req_;
  bool started_ = false;
  bool aborted_ = false;
  int writeFd_ = -1;
};

}  // namespace

struct GtkHost::Impl {
  Impl(WindowOptions options, Host& owner) : o(std::move(options)), host(owner) {}

  WindowOptions o;
  Host& host;
  std::string cap = RandomCapability();
  CallPool pool;
  // The first event after a quiet spell (a key's echo) leaves as soon as the thread is free, as
  // the later ones of a stream do from the last evaluation's callback; at idle priority it
  // waited behind the window's redraws.
  EventQueue events{[this] { onGtk([this] { drain(); }); }};
  std::unique_ptr<SingleInstance> instance;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // GTK thread only:
  bool ready = false;     // the current document's bridge is in place
  bool inflight = false;  // a batch of events is being evaluated

  void drain() {
    if (!ready || inflight || !view) return;
    bool more = false;
    auto batch = events.Take(kBatchBytes, &more);
    if (batch.empty()) return;
    std::string script = "__hv_dispatch(" + EventQueue::BatchText(batch) + ")";
    inflight = true;
    webkit_web_view_evaluate_javascript(
        view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* obj, GAsyncResult* res, gpointer p) {
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(obj), res, &err);
          if (v) g_object_unref(v);
          if (err) g_error_free(err);
          auto* self = static_cast<Impl*>(p);
          self->inflight = false;
          self->drain();
        },
        this);
  }

  void show() {
    if (!window) return;
    gtk_window_deiconify(window);
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
  }

  void centre() {
    if (!window) return;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    GdkMonitor* mon = gw ? gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw)
                         : gdk_display_get_primary_monitor(gdk_display_get_default());
    if (!mon) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(mon, &area);
    int w, h;
    gtk_window_get_size(window, &w, &h);
    gtk_window_move(window, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
  }

  void startDrag() {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
  }

  // Window and clipboard calls run here, on the GTK thread.
  CallResult windowCall(std::string_view op) {
    if (op == "minimise") {
      gtk_window_iconify(window);
    } else if (op == "toggleMaximise") {
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
    } else if (op == "isMaximised") {
      return json::value(bool(gtk_window_is_maximized(window)));
    } else if (op == "quit") {
      onGtk([this] { gtk_widget_destroy(GTK_WIDGET(window)); });
    } else if (op == "startDrag") {
      startDrag();
    } else {
      return sys::TextError{"unknown window call"};
    }
    return json::value();
  }

  void message(JSCValue* value, WebKitScriptMessageReply* raw) {
    auto reply = std::make_shared<Reply>(raw, jsc_value_get_context(value));
    if (!jsc_value_is_string(value)) return reply->Refuse("malformed call");
    char* text = jsc_value_to_string(value);
    boost::system::error_code ec;
    json::value msg = json::parse(text, ec);
    g_free(text);
    const json::object* m = msg.if_object();
    if (ec || !m) return reply->Refuse("malformed call");
    const json::value* c = m->if_contains("cap");
    if (!c || !c->is_string() || !sameText(c->get_string(), cap))
      return reply->Refuse("not allowed");
    if (m->contains("ready")) {
      ready = true;
      drain();
      return reply->Send(json::value());
    }
    if (const json::value* op = m->if_contains("win"); op && op->is_string()) {
      return reply->Send(windowCall(op->get_string()));
    }
    if (const json::value* op = m->if_contains("clip"); op && op->is_string()) {
      return clipboardCall(op->get_string(), *m, reply);
    }
    const json::value* method = m->if_contains("method");
    const json::value* args = m->if_contains("args");
    if (!method || !method->is_string() || !args || !args->is_array() || !o.dispatch) {
      return reply->Send(sys::TextError{"malformed call"});
    }
    o.dispatch->Run(pool, std::string(method->get_string()), args->get_array(),
                    [reply](CallResult r) {
                      auto result = std::make_shared<CallResult>(std::move(r));
                      onGtk([reply, result] { reply->Send(*result); });
                    });
  }

  void clipboardCall(std::string_view op, const json::object& m, std::shared_ptr<Reply> reply) {
    GtkClipboard* clip = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (op == "writeText") {
      const json::value* t = m.if_contains("text");
      if (!t || !t->is_string()) return reply->Send(sys::TextError{"malformed call"});
      gtk_clipboard_set_text(clip, t->get_string().c_str(),
                             static_cast<gint>(t->get_string().size()));
      return reply->Send(json::value());
    }
    if (op != "readText") return reply->Send(sys::TextError{"unknown clipboard call"});
    gtk_clipboard_request_text(
        clip,
        [](GtkClipboard*, const gchar* text, gpointer p) {
          std::unique_ptr<std::shared_ptr<Reply>> r(static_cast<std::shared_ptr<Reply>*>(p));
          (*r)->Send(json::value(text ? text : ""));
        },
        new std::shared_ptr<Reply>(std::move(reply)));
  }

  void scheme(WebKitURISchemeRequest* req) {
    std::string_view uri = webkit_uri_scheme_request_get_uri(req);
    if (!startsWith(uri, kOrigin)) return finishEmpty(req, 404);
    std::string_view rest = uri.substr(kOrigin.size() - 1);
    rest = rest.substr(0, rest.find('#'));
    std::string_view query;
    if (auto q = rest.find('?'); q != std::string_view::npos) {
      query = rest.substr(q + 1);
      rest = rest.substr(0, q);
    }
    char* decoded = g_uri_unescape_segment(rest.data(), rest.data() + rest.size(), nullptr);
    if (!decoded) return finishEmpty(req, 400);
    std::string path = decoded;
    g_free(decoded);
    // Routes split the raw path themselves: a decoded "%2F" must not become a separator.
    if (const Asset* a = o.assets ? o.assets->Find(path) : nullptr) {
      GInputStream* body = g_memory_input_stream_new_from_data(
          a->data.data(), static_cast<gssize>(a->data.size()), nullptr);
      WebKitURISchemeResponse* res =
          webkit_uri_scheme_response_new(body, static_cast<gint64>(a->data.size()));
      webkit_uri_scheme_response_set_content_type(res, std::string(net::MimeType(a->path)).c_str());
      webkit_uri_scheme_request_finish_with_response(req, res);
      g_object_unref(res);
      g_object_unref(body);
      return;
    }
    if (!o.routes) return finishEmpty(req, 404);
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    RouteRequest r{method ? method : "GET", std::string(rest), std::string(query)};
    auto response = std::make_shared<PipeResponse>(req);
    pool.Post([handler = o.routes, r = std::move(r), response]() mutable {
      handler(r, *response);
      response.reset();  // ends the body
    });
  }

  // Navigation stays on the app; what the user follows elsewhere opens in the browser.
  gboolean policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    bool inApp = startsWith(uri, kOrigin);
    bool inert = startsWith(uri, "about:") || startsWith(uri, "blob:") || startsWith(uri, "data:");
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (inApp || inert)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    bool web =
        startsWith(uri, "https://") || startsWith(uri, "http://") || startsWith(uri, "mailto:");
    if (web && webkit_navigation_action_is_user_gesture(action)) openExternal(uri);
    return TRUE;
  }

  void openExternal(const std::string& url) {
    if (o.openExternal) return o.openExternal(url);
    sys::SpawnOptions so;
    so.detached = true;
    if (auto r = sys::Spawn("/usr/bin/xdg-open", {url}, so); !r) {
      sys::Log("open {:?}: {}", url, r.error().message());
    }
  }

  gboolean permission(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
      auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
      const char* uri = webkit_web_view_get_uri(view);
      // Frames of another origin are refused by the engine's permissions policy before this.
      if (webkit_user_media_permission_is_for_audio_device(media) &&
          !webkit_user_media_permission_is_for_video_device(media) &&
          !webkit_user_media_permission_is_for_display_device(media) && uri &&
          startsWith(uri, kOrigin)) {
        webkit_permission_request_allow(request);
        return TRUE;
      }
    }
    webkit_permission_request_deny(request);
    return TRUE;
  }

  WebKitWebContext* makeContext() {
    WebKitWebsiteDataManager* data = nullptr;
    if (!o.dataDir.empty() && !sys::EnsurePrivateDir(o.dataDir)) {
      data = webkit_website_data_manager_new("base-data-directory", o.dataDir.c_str(),
                                             "base-cache-directory", (o.dataDir + "/cache").c_str(),
                                             nullptr);
    } else {
      data = webkit_website_data_manager_new_ephemeral();
    }
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(
        ctx, kScheme,
        [](WebKitURISchemeRequest* req, gpointer p) { static_cast<Impl*>(p)->scheme(req); }, this,
        nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);
    return ctx;
  }

  WebKitUserContentManager* makeContent() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::hv",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* v,
                                    WebKitScriptMessageReply* r, gpointer p) -> gboolean {
                       static_cast<Impl*>(p)->message(v, r);
                       return TRUE;
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "hv", nullptr);
    std::string script = WebViewBridgeScript(cap, o.pageEnv);
    const char* allow[] = {"hvapp://app/*", nullptr};
    WebKitUserScript* us =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, us);
    webkit_user_script_unref(us);
    return content;
  }

  void configure(WebKitSettings* s) {
    webkit_settings_set_enable_webgl(s, TRUE);
    webkit_settings_set_enable_media_stream(s, TRUE);
    // Tests: a synthetic microphone in place of the system's.
    if (const char* mock = std::getenv("HV_WEBWIN_MOCK_CAPTURE"); mock && *mock == '1') {
      webkit_settings_set_enable_mock_capture_devices(s, TRUE);
    }
    webkit_settings_set_enable_webaudio(s, TRUE);
    // No frame's script reads or writes the clipboard unasked (a viewed file is a frame); the
    // page's copy and paste go through the window's own clipboard calls.
    webkit_settings_set_javascript_can_access_clipboard(s, FALSE);
    webkit_settings_set_enable_developer_extras(s, FALSE);
    // The page keeps its timers and animations at full rate while hidden or covered.
    WebKitFeatureList* all = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
      WebKitFeature* f = webkit_feature_list_get(all, i);
      std::string_view id = webkit_feature_get_identifier(f);
      if (startsWith(id, "HiddenPage")) webkit_settings_set_feature_enabled(s, f, FALSE);
    }
    webkit_feature_list_unref(all);
  }

  void open() {
    WebKitWebContext* ctx = makeContext();
    WebKitUserContentManager* content = makeContent();
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx,
                                        "user-content-manager", content, nullptr));
    g_object_unref(ctx);
    g_object_unref(content);
    configure(webkit_web_view_get_settings(view));
    GdkRGBA bg{o.background[0] / 255.0, o.background[1] / 255.0, o.background[2] / 255.0,
               o.background[3] / 255.0};
    webkit_web_view_set_background_color(view, &bg);
    g_signal_connect(
        view, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                       gpointer p) -> gboolean { return static_cast<Impl*>(p)->policy(d, t); }),
        this);
    g_signal_connect(
        view, "permission-request",
        G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* r, gpointer p) -> gboolean {
          return static_cast<Impl*>(p)->permission(r);
        }),
        this);
    g_signal_connect(
        view, "context-menu",
        G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                       gpointer) { return withoutNavigation(menu); }),
        nullptr);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                       // A new document gets a new bridge, which says when it is ready.
                       if (e == WEBKIT_LOAD_STARTED) static_cast<Impl*>(p)->ready = false;
                     }),
                     this);

    window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, o.title.c_str());
    gtk_window_set_default_size(window, o.width, o.height);
    if (o.minWidth > 0 || o.minHeight > 0) {
      GdkGeometry g{};
      g.min_width = o.minWidth;
      g.min_height = o.minHeight;
      gtk_window_set_geometry_hints(window, nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(window, !o.frameless);
    gtk_window_set_resizable(window, o.resizable);
    // A window that cannot be resized takes its size from its request, not its default size.
    if (!o.resizable) gtk_widget_set_size_request(GTK_WIDGET(window), o.width, o.height);
    if (o.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) {
        gtk_widget_set_visual(GTK_WIDGET(window), rgba);
        gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
      }
    }
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    if (o.frameless && o.resizable) AddResizeEdges(window, GTK_WIDGET(view));
    if (!o.transparent) PaintWindowBackground(window, o.background);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                       auto* self = static_cast<Impl*>(p);
                       self->window = nullptr;
                       self->view = nullptr;
                       gtk_main_quit();
                     }),
                     this);
    if (instance) {
      g_unix_fd_add(
          instance->Fd(), G_IO_IN,
          [](gint, GIOCondition, gpointer p) -> gboolean {
            auto* self = static_cast<Impl*>(p);
            if (self->instance->TakeShow()) {
              self->show();
              if (self->o.centreOnShow) self->centre();
            }
            return G_SOURCE_CONTINUE;
          },
          this);
    }
    if (o.startup) o.startup(host);
    webkit_web_view_load_uri(view, (std::string("hvapp://app") + o.startPath).c_str());
    gtk_widget_show_all(GTK_WIDGET(window));
  }
};

WindowOptions CardWindow(std::string title, int width, int height) {
  WindowOptions w;
  w.title = std::move(title);
  w.width = width;
  w.height = height;
  w.frameless = true;
  w.resizable = false;
  w.transparent = true;
  w.centreOnShow = true;
  w.background[0] = w.background[1] = w.background[2] = 0x19;
  w.background[3] = 0;
  return w;
}

GtkHost::GtkHost(WindowOptions options)
    : impl_(std::make_unique<Impl>(std::move(options), *this)) {}
GtkHost::~GtkHost() = default;

sys::TextResult<GtkHost::Outcome> GtkHost::Run() {
  if (!impl_->o.instanceName.empty()) {
    bool handedOver = false;
    impl_->instance = SingleInstance::Claim(impl_->o.instanceName, &handedOver);
    if (handedOver) return Outcome::secondLaunch;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return sys::TextError{fmt::format("cannot open display {:?}", display ? display : "")};
  }
  impl_->open();
  gtk_main();
  return Outcome::closed;
}

void GtkHost::Emit(std::string_view name, const boost::json::value& value) {
  impl_->events.Push(name, value);
}

void GtkHost::Show() {
  onGtk([impl = impl_.get()] { impl->show(); });
}

void GtkHost::Quit() {
  onGtk([impl = impl_.get()] {
    if (impl->window) gtk_widget_destroy(GTK_WIDGET(impl->window));
  });
}

std::future<sys::TextResult<std::string>> GtkHost::ChooseFile(FileDialog dialog) {
  using Answer = std::promise<sys::TextResult<std::string>>;
  auto answer = std::make_shared<Answer>();
  auto future = answer->get_future();
  onGtk([impl = impl_.get(), dialog = std::move(dialog), answer]() mutable {
    const bool save = dialog.kind == FileDialog::Kind::save;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        dialog.title.c_str(), impl->window,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
      if (!dialog.suggestedName.empty()) {
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), dialog.suggestedName.c_str());
      }
    }
    // The answer travels with the dialog until its response; the dialog unrefs itself then.
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
          auto* a = static_cast<std::shared_ptr<Answer>*>(p);
          std::string path;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
              path = f;
              g_free(f);
            }
          }
          (*a)->set_value(
              sys::TextResult<std::string>(boost::system::in_place_value, std::move(path)));
          g_object_unref(d);
        }),
        new std::shared_ptr<Answer>(answer),
        [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Answer>*>(p); },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
  return future;
}

bool GtkHost::OnWindowThread(std::function<void()> job) {
  onGtk(std::move(job));
  return true;
}

void GtkHost::Centre() {
  onGtk([impl = impl_.get()] { impl->centre(); });
}

void GtkHost::SetSize(int width, int height) {
  onGtk([impl = impl_.get(), width, height] {
    if (!impl->window) return;
    if (!impl->o.resizable) gtk_widget_set_size_request(GTK_WIDGET(impl->window), width, height);
    gtk_window_resize(impl->window, width, height);
  });
}

void GtkHost::RaiseBriefly(std::chrono::milliseconds onTop) {
  onGtk([impl = impl_.get(), ms = static_cast<guint>(onTop.count())] {
    if (!impl->window) return;
    impl->show();
    impl->centre();
    gtk_window_set_keep_above(impl->window, TRUE);
    g_timeout_add(
        ms,
        [](gpointer p) -> gboolean {
          auto* self = static_cast<Impl*>(p);
          if (self->window) gtk_window_set_keep_above(self->window, FALSE);
          return G_SOURCE_REMOVE;
        },
        impl);
  });
}

void GtkHost::SetAlwaysOnTop(bool on) {
  onGtk([impl = impl_.get(), on] {
    if (impl->window) gtk_window_set_keep_above(impl->window, on);
  });
}

}  // namespace hv::webwin
