// The tray's place in the host agent: it runs on the main thread until it is closed.
#pragma once

#include <memory>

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

}  // namespace hv::hostd
