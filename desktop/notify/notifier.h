// Desktop notifications over the session bus's org.freedesktop.Notifications (GDBus).
//
// One balloon at a time, as a tray balloon behaves:
// 1. Notify queues to the notifier's own thread (its own GLib main context, started by the first
//    Notify) and never blocks. There the title is cut to 63 characters, the body to 255 and
//    markup-escaped (bodies carry agent text from other machines), invalid UTF-8 and anything
//    after a NUL dropped.
// 2. The shown balloon is replaced (replaces_id) and the click action with it; while a Notify
//    call is unanswered only the newest waiting balloon follows it, so no two are shown.
// 3. `lifetime` after the newest Notify the balloon is closed (CloseNotification), unless a newer
//    one came; a balloon the service closed itself (NotificationClosed) is forgotten.
// 4. ActionInvoked on the shown balloon runs its action once, outside the notifier's state, and
//    closes it; signals about older balloons are ignored.
// No bus or no service (or one that never answers within `callTimeout`): one log line, nothing
// shown, nothing reported to the caller.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace hv::desktop {

// The application's name as desktop services show it (GLib's program and application names);
// a text holding a NUL is ignored.
void SetAppID(std::string_view id);

// The balloon's texts: at most 63 and 255 characters (code points), cut at a NUL, invalid UTF-8
// replaced; the body markup-escaped after cutting.
std::string balloonTitle(std::string_view title);
std::string balloonBody(std::string_view body);

class Notifier {
 public:
  // Runs `fn` once after `delay`, on any thread; tests pass a clock they advance by hand.
  using After = std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)>;

  struct Options {
    std::chrono::milliseconds lifetime{20'000};
    std::chrono::milliseconds callTimeout{5'000};
    After after;  // empty: a GLib timeout on the notifier's thread
    std::string appName = "Harvelin";
    std::string desktopEntry = "harvelin";  // the desktop-entry hint
  };

  explicit Notifier(Options options);
  // Stops the notifier's thread; a shown balloon stays until the service removes it.
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void Notify(std::string title, std::string body, std::function<void()> onClick);
  // Waits until what was queued before has been handled (tests).
  void Flush();

  struct Core;  // internal

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace hv::desktop
