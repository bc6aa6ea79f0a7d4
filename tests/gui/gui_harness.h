// Helpers for tests of real windows on a display (Xvfb in CI): programs whose standard output is
// read line by line with deadlines, xdotool, and screenshots.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace hv::gui::testing {

using namespace std::chrono_literals;

// A program started with the test's environment plus `env` ("NAME=value" entries override).
class Program {
 public:
  Program(const std::string& exe, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {});
  ~Program();  // terminates the program if it still runs
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // The next line of standard output without its line feed; nullopt at its end or after `limit`.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit = 20s);
  // All it writes until its standard output ends or stays quiet for `quiet`, a last line without
  // its line feed included.
  std::string ReadRest(std::chrono::milliseconds quiet = 1s);
  // The next line holding `needle`; lines before it are skipped.
  std::optional<std::string> ReadLineWith(const std::string& needle,
                                          std::chrono::milliseconds limit = 20s);
  // The exit status once the program has ended within `limit`.
  std::optional<int> WaitExit(std::chrono::milliseconds limit = 10s);
  void Terminate();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buf_;
  std::optional<int> status_;
};

// Runs xdotool with `args`; its standard output (trimmed), or nullopt when it failed.
std::optional<std::string> Xdo(const std::vector<std::string>& args);

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
// The window's position and size as the window manager reports them.
std::optional<Geometry> WindowGeometry(const std::string& window);
// The id of the visible window whose title is exactly `title` and whose process is `pid`
// (0: any), waiting up to `limit` for it to appear.
std::optional<std::string> FindWindow(const std::string& title, pid_t pid = 0,
                                      std::chrono::milliseconds limit = 20s);
bool WindowVisible(const std::string& window);

// Saves what the screen shows of `window` as a PNG file; false when that fails.
bool SaveScreenshot(const std::string& window, const std::string& path);

// What the screen shows of `window`, pixel by pixel.
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // three bytes a pixel, rows from the top
  // {red, green, blue} at (x, y); {-1, -1, -1} outside the picture.
  std::array<int, 3> At(int x, int y) const;
};
std::optional<Picture> TakePicture(const std::string& window);

// Where tests put files worth keeping (screenshots): <build>/tests/artifacts, created.
std::string ArtifactDir();

// The file's text (a program's log), or "" while it cannot be read.
std::string FileText(const std::string& path);

// Polls `pred` every 50 ms until true or `limit`.
template <typename F>
bool Eventually(F pred, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    struct timespec ts {
      0, 50'000'000
    };
    nanosleep(&ts, nullptr);
  }
  return true;
}

}  // namespace hv::gui::testing
