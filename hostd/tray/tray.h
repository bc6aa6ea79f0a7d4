// The tray's place in the host agent: it runs on the main thread until it is closed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "internal/ipc/client.h"
#include "internal/sys/paths.h"

namespace hv::hostd {

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Runs until the tray is closed; on the main thread.
  virtual void run() = 0;
  // Asks the tray to close; from any thread, also before run.
  virtual void requestClose() = 0;
};

// A tray without a window, for machines without a display: it only waits to be closed.
std::unique_ptr<TrayHost> makeHeadlessTray();

class HostControld;

struct TrayConfig {
  std::string sessiondAddr;
  std::string token;                         // the connect token
  std::shared_ptr<HostControld> controller;  // none without a control service
  std::function<void()> loginInteractive;    // start the interactive sign-in in the background
  std::function<void()> logout;              // forget the account here
  boost::asio::any_io_executor io;           // daemon and control-service requests
  std::string selfExe = sys::SelfExe();
  std::string defaultBase;  // the control service About names without a controller
  // The menu asks the daemon with a reply deadline, so that a daemon (or anything else on its
  // port) that never answers cannot hold the menu.
  ipc::CallTimings daemonTimings{.connect = std::chrono::seconds(2),
                                 .reply = std::chrono::seconds(2)};
};

// The tray icon and its menu on this thread, which becomes the UI thread; the headless tray when
// there is no display. Closing it (Exit, or requestClose) ends run; the caller's exit work
// follows.
std::unique_ptr<TrayHost> makeTray(TrayConfig config);

// Starts the desktop client beside `selfExe` (hvdesk, else Harvelin), not waited for; nothing
// happens when neither is there.
void openClient(const std::string& selfExe);

}  // namespace hv::hostd
