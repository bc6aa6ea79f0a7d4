// The real window: GTK 3 with a WebKitGTK web view showing a page built into the program.
//
// - The page's files are served from memory on the scheme hvapp://app/ (secure, CORS-enabled);
//   other paths of that origin go to the program's route handler, streamed.
// - Calls: the page's bridge (window.hv, injected into the top frame only) posts each call with
//   the run's random capability to one script-message handler; calls without it are refused, so
//   frames cannot reach the backend. Each call runs on a CallPool thread (an ordered method at
//   once, in the order of the calls) and is answered on the GTK thread as {ok, value | error}.
// - Events: Emit queues from any thread; the GTK thread delivers them in order, one script
//   evaluation per batch, the next batch once the page has taken the last.
// - Navigation stays on hvapp://app/; a link the user follows elsewhere opens in the default
//   browser. Only audio capture by the app's own page is granted.
// - Website data (localStorage) persists in a private folder of the program's own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/json/value.hpp>

#include "internal/sys/errors.h"
#include "internal/webwin/assets.h"
#include "internal/webwin/dispatch.h"
#include "internal/webwin/host.h"
#include "internal/webwin/route.h"

namespace hv::webwin {

struct WindowOptions {
  std::string title;
  int width = 800, height = 600;
  int minWidth = 0, minHeight = 0;
  // The page draws its own title bar and calls startDrag; a frameless window that is resizable
  // gets resize edges (window_frame.h).
  bool frameless = true;
  bool resizable = true;
  // An RGBA visual: where the page and `background` are transparent, so is the window.
  bool transparent = false;
  bool centreOnShow = false;  // a second launch also centres the window it brings back
  // The web view's red, green, blue and alpha; unless transparent, the window behind the view has
  // the colour too, opaque, wherever the page has not painted.
  std::uint8_t background[4] = {0, 0, 0, 255};
  const AssetTable* assets = nullptr;
  std::string startPath = "/index.html";  // may carry a query or a fragment
  RouteHandler routes;                    // paths that are not assets; none: 404
  const Dispatch* dispatch = nullptr;
  boost::json::value pageEnv;  // window.__HV_ENV__ when not null
  std::string dataDir;         // website data; created 0700; empty: nothing kept
  std::string instanceName;    // single-instance name; empty: any number of windows
  // Opens a link outside the app; default: xdg-open with the URL as its one argument.
  std::function<void(const std::string& url)> openExternal;
  // Called on the GTK thread with the host once the window exists, before the page loads.
  std::function<void(Host&)> startup;
};

// A small window of a fixed size whose page draws a card on a transparent background
// (RGB 0x19 0x19 0x19, alpha 0); a second launch brings it back centred.
WindowOptions CardWindow(std::string title, int width, int height);

class GtkHost final : public Host {
 public:
  explicit GtkHost(WindowOptions options);
  ~GtkHost() override;
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  enum class Outcome { closed, secondLaunch };
  // Claims the single instance (a second launch tells the first to show itself and returns at
  // once, before any display is needed), starts GTK, opens the window and runs until it closes.
  // Error: GTK cannot start (no display).
  sys::TextResult<Outcome> Run();

  void Emit(std::string_view name, const boost::json::value& value) override;
  void Show() override;
  void Quit() override;
  // Queued behind the window's other GTK work; jobs queued before Run wait for it.
  bool OnWindowThread(std::function<void()> job) override;
  // GtkFileChooserNative, modal to the window.
  std::future<sys::TextResult<std::string>> ChooseFile(FileDialog dialog) override;
  void Centre();
  void SetAlwaysOnTop(bool on);
  void SetSize(int width, int height);
  // Shows and centres the window, keeps it above the others for `onTop`, then lets it go.
  void RaiseBriefly(std::chrono::milliseconds onTop);

  struct Impl;  // internal

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace hv::webwin
