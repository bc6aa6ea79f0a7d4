#include "tests/gui/gui_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include <gdk/gdk.h>

#include "internal/sys/file.h"
#include "internal/sys/spawn.h"

extern char** environ;

namespace hv::gui::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> mergedEnv(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> vars;
  auto add = [&](const std::string& entry) {
    auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  };
  for (char** e = environ; *e; ++e) add(*e);
  for (const auto& e : extra) add(e);
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

Program::Program(const std::string& exe, const std::vector<std::string>& args,
                 const std::vector<std::string>& env) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return;
  sys::SpawnOptions o;
  o.outputFd = p[1];
  o.errorFd = 2;
  o.env = mergedEnv(env);
  auto pid = sys::Spawn(exe, args, o);
  close(p[1]);
  out_ = p[0];
  if (pid) pid_ = *pid;
}

Program::~Program() {
  Terminate();
  if (out_ >= 0) close(out_);
}

std::optional<std::string> Program::ReadLine(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    if (auto nl = buf_.find('\n'); nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd pfd{out_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buf_.append(chunk, n);
  }
}

std::string Program::ReadRest(std::chrono::milliseconds quiet) {
  std::string all;
  while (auto line = ReadLine(quiet)) all += *line + "\n";
  all += buf_;
  buf_.clear();
  return all;
}

std::optional<std::string> Program::ReadLineWith(const std::string& needle,
                                                 std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (auto line = ReadLine(
             std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))) {
    if (line->find(needle) != std::string::npos) return line;
  }
  return std::nullopt;
}

std::optional<int> Program::WaitExit(std::chrono::milliseconds limit) {
  if (status_ || pid_ <= 0) return status_;
  auto deadline = Clock::now() + limit;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (r < 0 || Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

void Program::Terminate() {
  if (pid_ <= 0 || status_) return;
  kill(pid_, SIGTERM);
  if (!WaitExit(5s)) {
    kill(pid_, SIGKILL);
    WaitExit(5s);
  }
}

std::optional<std::string> Xdo(const std::vector<std::string>& args) {
  Program p("/usr/bin/xdotool", args);
  std::string out;
  while (auto line = p.ReadLine(10s)) out += *line + "\n";
  auto status = p.WaitExit(10s);
  if (!status || *status != 0) return std::nullopt;
  return std::string(sys::TrimSpace(out));
}

std::optional<Geometry> WindowGeometry(const std::string& window) {
  auto out = Xdo({"getwindowgeometry", "--shell", window});
  if (!out) return std::nullopt;
  Geometry g;
  for (std::string_view rest = *out; !rest.empty();) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? "" : rest.substr(nl + 1);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    int v = std::atoi(std::string(line.substr(eq + 1)).c_str());
    auto key = line.substr(0, eq);
    if (key == "X") g.x = v;
    if (key == "Y") g.y = v;
    if (key == "WIDTH") g.width = v;
    if (key == "HEIGHT") g.height = v;
  }
  return g;
}

std::optional<std::string> FindWindow(const std::string& title, pid_t pid,
                                      std::chrono::milliseconds limit) {
  std::optional<std::string> found;
  Eventually(
      [&] {
        // --all: the name and the process both (xdotool's default takes either).
        std::vector<std::string> args{"search", "--all", "--onlyvisible"};
        if (pid > 0) args.insert(args.end(), {"--pid", std::to_string(pid)});
        args.insert(args.end(), {"--name", "^" + title + "$"});
        auto out = Xdo(args);
        if (out && !out->empty()) found = out->substr(0, out->find('\n'));
        return found.has_value();
      },
      limit);
  return found;
}

bool WindowVisible(const std::string& window) {
  auto out = Xdo({"search", "--onlyvisible", "--name", "."});
  if (!out) return false;
  for (std::string_view rest = *out; !rest.empty();) {
    auto nl = rest.find('\n');
    if (rest.substr(0, nl) == window) return true;
    rest = nl == std::string_view::npos ? "" : rest.substr(nl + 1);
  }
  return false;
}

namespace {

// What the screen shows of `window` (a new reference); null when that fails.
GdkPixbuf* grab(const std::string& window) {
  auto g = WindowGeometry(window);
  if (!g || !gdk_init_check(nullptr, nullptr)) return nullptr;
  return gdk_pixbuf_get_from_window(gdk_get_default_root_window(), g->x, g->y, g->width, g->height);
}

}  // namespace

bool SaveScreenshot(const std::string& window, const std::string& path) {
  GdkPixbuf* shot = grab(window);
  if (!shot) return false;
  GError* err = nullptr;
  bool ok = gdk_pixbuf_save(shot, path.c_str(), "png", &err, nullptr);
  if (err) g_error_free(err);
  g_object_unref(shot);
  return ok;
}

std::array<int, 3> Picture::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return {-1, -1, -1};
  const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  return {p[0], p[1], p[2]};
}

std::optional<Picture> TakePicture(const std::string& window) {
  GdkPixbuf* shot = grab(window);
  if (!shot) return std::nullopt;
  Picture pic;
  pic.width = gdk_pixbuf_get_width(shot);
  pic.height = gdk_pixbuf_get_height(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* data = gdk_pixbuf_read_pixels(shot);
  pic.rgb.reserve(static_cast<std::size_t>(pic.width) * pic.height * 3);
  for (int y = 0; y < pic.height; ++y) {
    for (int x = 0; x < pic.width; ++x) {
      const guchar* px = data + static_cast<std::size_t>(y) * stride + x * channels;
      pic.rgb.insert(pic.rgb.end(), px, px + 3);
    }
  }
  g_object_unref(shot);
  return pic;
}

std::string FileText(const std::string& path) {
  auto text = sys::ReadFile(path);
  return text ? *text : "";
}

std::string ArtifactDir() {
  std::string dir = HV_BUILD_DIR "/tests/artifacts";
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace hv::gui::testing
