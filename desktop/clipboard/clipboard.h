// The clipboard's images and copied files for the page's paste. GTK's clipboard is read on the
// window's thread (asynchronous requests, so the window never waits) while the calling worker
// waits for the answer; decoding, encoding and writing files happen on the worker.
//
// Files come from text/uri-list, else x-special/gnome-copied-files, and go back to the page as one
// shell-ready text (each path quoted as needed). An image is kept as a PNG file in the per-user
// private folder (created exclusively, 0600); files of earlier runs older than a day are removed
// at start.
#pragma once

#include <chrono>
#include <string>

#include "internal/webwin/window_job.h"

namespace hv::desktop {

class Clipboard {
 public:
  // `window` runs GTK's part on the window's thread.
  explicit Clipboard(webwin::WindowThread window) : window_(std::move(window)) {}

  // How long a worker waits for the window's thread (GTK itself gives up on a silent clipboard
  // owner sooner).
  static constexpr std::chrono::milliseconds kWait{60'000};

  // Removes earlier runs' image files older than a day.
  void Start();

  // The clipboard's image saved as a PNG file: its path, or "" (no window, no image, no file).
  // Each call blocks its worker until the window's thread answers.
  std::string ImageFile();
  // ImageFile, and that file then put on the clipboard as a copied file; "" when either failed.
  std::string BitmapToFile();
  // The copied files' paths for a command line: each quoted for a POSIX shell when needed,
  // joined with one blank; "" when there are none.
  std::string Files();

 private:
  webwin::WindowThread window_;
};

}  // namespace hv::desktop
