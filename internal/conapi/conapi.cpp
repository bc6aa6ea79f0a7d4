#include "internal/conapi/conapi.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cwchar>
#include <optional>

#include <fmt/format.h>

#include "internal/conapi/utf.h"
#include "internal/session/command_linux.h"
#include "internal/sys/errors.h"
#include "internal/sys/spawn.h"

extern char** environ;

namespace hv::conapi {

namespace {

std::string errcText(Errc e) {
  switch (e) {
    case Errc::noConsole:
      return "no tmux pane runs that process";
    case Errc::closed:
      return "the console closed";
    case Errc::tmux:
      return "tmux did not answer";
  }
  return "console error";
}

const boost::system::error_category& category() {
  static const sys::EnumCategory<Errc> c("hv.conapi", errcText);
  return c;
}

// How long one answer of a tmux server may take before the server counts as gone.
constexpr int kAnswerMs = 5000;

// tmux's control mode over pipes: a command a line, each answered by a %begin ... %end (or
// %error) block; notifications between blocks are skipped.
class Control {
 public:
  static Result<std::unique_ptr<Control>> Open(const std::string& socket) {
    std::string tmux = session::lookPath("tmux", std::getenv("PATH") ? std::getenv("PATH") : "");
    if (tmux.empty()) return make_error_code(Errc::tmux);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return sys::LastError();
    if (pipe2(out, O_CLOEXEC) != 0) {
      auto ec = sys::LastError();
      close(in[0]);
      close(in[1]);
      return ec;
    }
    // A client inside a pane would refuse to attach: it must not look nested.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (!v.starts_with("TMUX=") && !v.starts_with("TMUX_PANE=")) env.emplace_back(v);
    }
    // -E: the server's environment is not updated from ours; ignore-size and no-output: this
    // client changes no window's size and gets no pane output.
    const std::vector<std::string> args = {
        tmux, "-u", "-S", socket, "-C", "attach-session", "-E", "-f", "ignore-size,no-output"};
    auto pid = spawnTied(args, env, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    if (!pid) {
      close(in[1]);
      close(out[0]);
      return pid.error();
    }
    auto c = std::unique_ptr<Control>(new Control(*pid, in[1], out[0]));
    // The attach's own answer comes first.
    auto attached = c->block();
    if (!attached) return attached.error();
    return c;
  }

  // Starts the client as sys::Spawn would, but tied to this thread: it is killed when the
  // thread ends (a mirror worker killed by its bridge), which tmux's control client would
  // otherwise outlive.
  static Result<pid_t> spawnTied(const std::vector<std::string>& args,
                                 const std::vector<std::string>& env, int inFd, int outFd) {
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int errFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (errFd < 0) return sys::LastError();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      // Only async-signal-safe calls until exec.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      setsid();
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (dup2(inFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) _exit(127);
      close_range(3, ~0U, 0);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    auto ec = sys::LastError();
    close(errFd);
    if (pid < 0) return ec;
    return pid;
  }

  ~Control() {
    close(in_);
    close(out_);
    kill(pid_, SIGTERM);
    (void)sys::Wait(pid_);
  }

  // The command's output lines; Errc::closed when tmux refused it (a pane that is gone),
  // Errc::tmux when the server ended or stopped answering.
  Result<std::vector<std::string>> Run(std::string_view command) {
    if (!send(std::string(command) + "\n")) return make_error_code(Errc::tmux);
    return block();
  }

  // Two commands in one write, answered together: one exchange instead of two.
  std::pair<Result<std::vector<std::string>>, Result<std::vector<std::string>>> RunPair(
      std::string_view first, std::string_view second) {
    if (!send(std::string(first) + "\n" + std::string(second) + "\n")) {
      return {make_error_code(Errc::tmux), make_error_code(Errc::tmux)};
    }
    auto a = block();
    if (a.has_error() && a.error() == Errc::tmux) return {a, a};
    return {a, block()};
  }

 private:
  Control(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}

  bool send(std::string_view rest) {
    while (!rest.empty()) {
      ssize_t n = write(in_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      rest.remove_prefix(n);
    }
    return true;
  }

  Result<std::vector<std::string>> block() {
    std::string number;
    for (;;) {  // to the next %begin
      auto l = readLine();
      if (!l) return make_error_code(Errc::tmux);
      if (l->starts_with("%begin ")) {
        number = guardNumber(*l);
        break;
      }
      if (l->starts_with("%exit")) return make_error_code(Errc::tmux);
    }
    std::vector<std::string> lines;
    for (;;) {
      auto l = readLine();
      if (!l) return make_error_code(Errc::tmux);
      if ((l->starts_with("%end ") || l->starts_with("%error ")) && guardNumber(*l) == number) {
        if (l->starts_with("%error ")) return make_error_code(Errc::closed);
        return lines;
      }
      lines.push_back(std::move(*l));
    }
  }

  // The command number of a guard line "%begin TIME NUMBER FLAGS".
  static std::string guardNumber(std::string_view l) {
    auto a = l.find(' ');
    auto b = a == l.npos ? l.npos : l.find(' ', a + 1);
    auto c = b == l.npos ? l.npos : l.find(' ', b + 1);
    if (c == l.npos) return "?";
    return std::string(l.substr(b + 1, c - b - 1));
  }

  std::optional<std::string> readLine() {
    for (;;) {
      auto nl = buf_.find('\n', scanned_);
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        return l;
      }
      scanned_ = buf_.size();
      pollfd p{.fd = out_, .events = POLLIN};
      int r = poll(&p, 1, kAnswerMs);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return std::nullopt;
      char chunk[16384];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, n);
    }
  }

  pid_t pid_;
  int in_, out_;
  std::string buf_;
  std::size_t scanned_ = 0;
};

std::optional<std::vector<int>> numbers(const std::string& line, std::size_t count) {
  std::vector<int> out;
  const char* p = line.data();
  const char* end = p + line.size();
  while (p < end && out.size() < count) {
    int v = 0;
    auto [next, ec] = std::from_chars(p, end, v);
    if (ec != std::errc()) return std::nullopt;
    out.push_back(v);
    p = next;
    while (p < end && *p == ' ') ++p;
  }
  if (out.size() != count) return std::nullopt;
  return out;
}

struct PaneRef {
  int pid = 0;
  std::string id;  // "%N"
};

Result<std::vector<PaneRef>> panesOf(Control& c) {
  auto lines = c.Run("list-panes -a -F \"#{pane_pid} #{pane_id}\"");
  if (!lines) return lines.error();
  std::vector<PaneRef> out;
  for (const auto& l : *lines) {
    auto sp = l.find(' ');
    if (sp == std::string::npos || l.compare(sp + 1, 1, "%") != 0) continue;
    int pid = 0;
    auto [end, ec] = std::from_chars(l.data(), l.data() + sp, pid);
    if (ec != std::errc() || end != l.data() + sp) continue;
    out.push_back({pid, l.substr(sp + 1)});
  }
  return out;
}

std::string hostName() {
  char buf[256] = {};
  return gethostname(buf, sizeof buf - 1) == 0 ? buf : "";
}

// The pane's title, else its window's name. tmux titles a pane with the host's name until
// something in it sets one, which counts as none.
std::string titleOf(Control& c, const std::string& pane) {
  auto t = c.Run("display-message -p -t " + pane + " \"#{pane_title}\"");
  if (t && !t->empty() && !t->front().empty() && t->front() != hostName()) return t->front();
  auto w = c.Run("display-message -p -t " + pane + " \"#{window_name}\"");
  return w && !w->empty() ? w->front() : "";
}

class TmuxConsole final : public Console {
 public:
  TmuxConsole(std::unique_ptr<Control> c, std::string pane)
      : control_(std::move(c)), pane_(std::move(pane)) {}

  // With the size and cursor comes the row that was read last: a mirror that polls reads the
  // same row again while the cursor stays.
  Result<ScreenInfo> BufferInfo() override {
    std::lock_guard lock(mu_);
    const std::string query =
        "display-message -p -t " + pane_ +
        " \"#{pane_width} #{pane_height} #{cursor_x} #{cursor_y} #{pane_dead}\"";
    Result<std::vector<std::string>> lines = make_error_code(Errc::tmux);
    prefetched_.reset();
    if (lastRow_ >= 0) {
      auto both = control_->RunPair(query, capture(lastRow_, lastRow_));
      lines = std::move(both.first);
      if (both.second) prefetched_ = std::move(*both.second);
    } else {
      lines = control_->Run(query);
    }
    if (!lines) return lines.error();
    if (lines->size() != 1) return make_error_code(Errc::tmux);
    auto v = numbers(lines->front(), 5);
    if (!v) return make_error_code(Errc::tmux);
    if ((*v)[4] != 0) return make_error_code(Errc::closed);
    ScreenInfo info{.width = (*v)[0], .height = (*v)[1], .cursorX = (*v)[2], .cursorY = (*v)[3]};
    info.cursorX = std::clamp(info.cursorX, 0, std::max(info.width - 1, 0));
    info.cursorY = std::clamp(info.cursorY, 0, std::max(info.height - 1, 0));
    return info;
  }

  Result<std::vector<CharInfo>> ReadOutput(int top, int bottom, int width) override {
    if (bottom < top || width <= 0) return std::vector<CharInfo>{};
    std::lock_guard lock(mu_);
    std::optional<std::vector<std::string>> rows;
    if (prefetched_ && top == lastRow_ && bottom == lastRow_) rows = std::move(prefetched_);
    prefetched_.reset();
    if (!rows) {
      auto lines = control_->Run(capture(top, bottom));
      if (!lines) return lines.error();
      rows = std::move(*lines);
    }
    lastRow_ = bottom;
    return Cells(*rows, std::size_t(bottom - top + 1), width);
  }

  Result<void> WriteInput(std::span<const KeyEvent> keys) override {
    std::lock_guard lock(mu_);
    std::string bytes = KeyBytes(keys, pendingHigh_);
    // send-keys -H takes bytes as hexadecimal: nothing typed can be read as a key name.
    for (std::size_t at = 0; at < bytes.size(); at += 1024) {
      std::string cmd = "send-keys -t " + pane_ + " -H";
      for (unsigned char b : std::string_view(bytes).substr(at, 1024)) {
        cmd += fmt::format(" {:02x}", b);
      }
      auto r = control_->Run(cmd);
      if (!r) return r.error();
    }
    return {};
  }

  std::string Title() override {
    std::lock_guard lock(mu_);
    return titleOf(*control_, pane_);
  }

 private:
  std::string capture(int top, int bottom) const {
    return fmt::format("capture-pane -p -e -N -t {} -S {} -E {}", pane_, top, bottom);
  }

  std::mutex mu_;
  std::unique_ptr<Control> control_;
  std::string pane_;
  char16_t pendingHigh_ = 0;
  int lastRow_ = -1;                                    // the last row that was read
  std::optional<std::vector<std::string>> prefetched_;  // that row, read with the last info
};

// --- cells from capture-pane -e ---

// xterm's 16 colours.
constexpr std::array<std::array<int, 3>, 16> kPalette{{{0, 0, 0},
                                                       {205, 0, 0},
                                                       {0, 205, 0},
                                                       {205, 205, 0},
                                                       {0, 0, 238},
                                                       {205, 0, 205},
                                                       {0, 205, 205},
                                                       {229, 229, 229},
                                                       {127, 127, 127},
                                                       {255, 0, 0},
                                                       {0, 255, 0},
                                                       {255, 255, 0},
                                                       {92, 92, 255},
                                                       {255, 0, 255},
                                                       {0, 255, 255},
                                                       {255, 255, 255}}};

int nearest16(int r, int g, int b) {
  int best = 0;
  long bestD = -1;
  for (int i = 0; i < 16; ++i) {
    long dr = r - kPalette[i][0], dg = g - kPalette[i][1], db = b - kPalette[i][2];
    long d = dr * dr + dg * dg + db * db;
    if (bestD < 0 || d < bestD) best = i, bestD = d;
  }
  return best;
}

int from256(int n) {
  if (n < 16) return n;
  if (n >= 232) {
    int v = 8 + 10 * (n - 232);
    return nearest16(v, v, v);
  }
  n -= 16;
  static constexpr int level[] = {0, 95, 135, 175, 215, 255};
  return nearest16(level[n / 36], level[n / 6 % 6], level[n % 6]);
}

// ANSI colour index 0..15 as attribute bits (red 4, green 2, blue 1, bright 8).
std::uint16_t winBits(int n) {
  std::uint16_t a = 0;
  if (n & 1) a |= kFgRed;
  if (n & 2) a |= kFgGreen;
  if (n & 4) a |= kFgBlue;
  if (n & 8) a |= kFgBright;
  return a;
}

struct Pen {
  int fg = -1, bg = -1;  // -1: the default colour
  bool bold = false, reverse = false;

  std::uint16_t attr() const {
    int f = fg < 0 ? 7 : fg;
    int b = bg < 0 ? 0 : bg;
    if (bold && f < 8) f += 8;
    if (reverse) std::swap(f, b);
    return winBits(f) | std::uint16_t(winBits(b) << 4);
  }

  // One SGR sequence's parameters.
  void apply(const std::vector<int>& p) {
    if (p.empty()) *this = Pen{};
    for (std::size_t i = 0; i < p.size(); ++i) {
      int v = p[i];
      if (v == 0)
        *this = Pen{};
      else if (v == 1)
        bold = true;
      else if (v == 22)
        bold = false;
      else if (v == 7)
        reverse = true;
      else if (v == 27)
        reverse = false;
      else if (v >= 30 && v <= 37)
        fg = v - 30;
      else if (v == 39)
        fg = -1;
      else if (v >= 40 && v <= 47)
        bg = v - 40;
      else if (v == 49)
        bg = -1;
      else if (v >= 90 && v <= 97)
        fg = v - 90 + 8;
      else if (v >= 100 && v <= 107)
        bg = v - 100 + 8;
      else if (v == 38 || v == 48) {
        int colour = -1;
        if (i + 2 < p.size() && p[i + 1] == 5) {
          colour = from256(std::clamp(p[i + 2], 0, 255));
          i += 2;
        } else if (i + 4 < p.size() && p[i + 1] == 2) {
          colour = nearest16(p[i + 2], p[i + 3], p[i + 4]);
          i += 4;
        } else {
          break;
        }
        (v == 38 ? fg : bg) = colour;
      }
    }
  }
};

// Columns a character takes, as the C library's UTF-8 table says: 0 for combining marks.
int columns(char32_t c) {
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  if (c < 0x20 || !utf8) return 1;
  locale_t old = uselocale(utf8);
  int w = wcwidth(wchar_t(c));
  uselocale(old);
  return w < 0 ? 1 : w;
}

}  // namespace

boost::system::error_code make_error_code(Errc e) {
  return {static_cast<int>(e), category()};
}

std::string KeyBytes(std::span<const KeyEvent> keys, char16_t& pendingHigh) {
  std::string out;
  for (const KeyEvent& k : keys) {
    if (!k.keyDown) continue;
    const char* seq = nullptr;
    switch (k.virtualKey) {
      case 38:
        seq = "\x1b[A";
        break;
      case 40:
        seq = "\x1b[B";
        break;
      case 39:
        seq = "\x1b[C";
        break;
      case 37:
        seq = "\x1b[D";
        break;
      case 36:
        seq = "\x1b[H";
        break;
      case 35:
        seq = "\x1b[F";
        break;
      case 46:
        seq = "\x1b[3~";
        break;
      case 33:
        seq = "\x1b[5~";
        break;
      case 34:
        seq = "\x1b[6~";
        break;
      case 27:
        seq = "\x1b";
        break;
      case 13:
        seq = "\r";
        break;
      case 8:
        seq = "\x7f";
        break;
      case 9:
        seq = "\t";
        break;
      default:
        break;
    }
    if (seq) {
      if (pendingHigh) AppendUtf8(out, kReplacement);
      pendingHigh = 0;
      for (int i = 0; i < std::max<int>(k.repeatCount, 1); ++i) out += seq;
      continue;
    }
    char32_t c = k.ch;
    if (c == 0) continue;
    if (pendingHigh) {
      char32_t hi = pendingHigh;
      pendingHigh = 0;
      if (IsLowSurrogate(c)) {
        AppendUtf8(out, JoinSurrogates(hi, c));
        continue;
      }
      AppendUtf8(out, kReplacement);
    }
    if (IsHighSurrogate(c)) {
      pendingHigh = char16_t(c);
      continue;
    }
    for (int i = 0; i < std::max<int>(k.repeatCount, 1); ++i) AppendUtf8(out, c);
  }
  return out;
}

namespace {

// One row's cells; `pen` carries the attributes on to the next row, as capture-pane writes them.
std::vector<CharInfo> rowCells(std::string_view line, int width, Pen& pen) {
  std::vector<CharInfo> cells;
  if (width <= 0) return cells;
  cells.reserve(width);
  Utf8Decoder utf8;
  auto put = [&](char32_t c) {
    if (int(cells.size()) >= width) return;
    std::uint16_t a = pen.attr();
    int w = columns(c);
    if (w == 0) return;  // a combining mark: a cell holds one character
    if (c > 0xFFFF) {
      if (w == 2 && int(cells.size()) + 2 <= width) {  // its two halves in its two cells
        char32_t v = c - 0x10000;
        cells.push_back({char16_t(0xD800 + (v >> 10)), a});
        cells.push_back({char16_t(0xDC00 + (v & 0x3FF)), a});
        return;
      }
      c = kReplacement;
      w = 1;
    }
    if (w == 2) {
      if (int(cells.size()) + 2 > width) return;
      cells.push_back({char16_t(c), std::uint16_t(a | kLeadingByte)});
      cells.push_back({char16_t(c), std::uint16_t(a | kTrailingByte)});
      return;
    }
    cells.push_back({char16_t(c), a});
  };
  for (std::size_t i = 0; i < line.size();) {
    unsigned char b = line[i];
    if (b == 0x1B && i + 1 < line.size() && line[i + 1] == '[') {
      // CSI: parameters, intermediates, final byte; only SGR changes anything.
      std::size_t j = i + 2;
      while (j < line.size() && line[j] >= 0x30 && line[j] <= 0x3F) ++j;
      std::size_t paramsEnd = j;
      while (j < line.size() && line[j] >= 0x20 && line[j] <= 0x2F) ++j;
      if (j < line.size() && line[j] == 'm' && paramsEnd == j) {
        std::vector<int> params;
        int v = 0;
        bool any = false;
        for (std::size_t k = i + 2; k < paramsEnd; ++k) {
          char ch = line[k];
          if (ch >= '0' && ch <= '9') {
            v = std::min(v * 10 + (ch - '0'), 100000);
            any = true;
          } else if (ch == ';' || ch == ':') {
            params.push_back(any ? v : 0);
            v = 0;
            any = false;
          }
        }
        if (any || !params.empty()) params.push_back(any ? v : 0);
        pen.apply(params);
      }
      i = j < line.size() ? j + 1 : j;
      continue;
    }
    if (b == 0x1B && i + 1 < line.size() && line[i + 1] == ']') {
      // OSC (a hyperlink): to BEL or ESC backslash.
      std::size_t j = i + 2;
      while (j < line.size() && line[j] != '\a' && line[j] != 0x1B) ++j;
      if (j < line.size() && line[j] == 0x1B) ++j;
      i = j < line.size() ? j + 1 : j;
      continue;
    }
    if (b < 0x20 || b == 0x7F) {  // other controls are not cells
      ++i;
      continue;
    }
    utf8.Feed(b, put);
    ++i;
  }
  if (utf8.Pending()) put(kReplacement);
  Pen blank;
  while (int(cells.size()) < width) cells.push_back({u' ', blank.attr()});
  return cells;
}

}  // namespace

std::vector<CharInfo> Cells(std::span<const std::string> lines, std::size_t rows, int width) {
  std::vector<CharInfo> out;
  if (width <= 0) return out;
  out.reserve(rows * width);
  Pen pen;
  for (std::size_t r = 0; r < rows; ++r) {
    auto cells = rowCells(r < lines.size() ? std::string_view(lines[r]) : "", width, pen);
    out.insert(out.end(), cells.begin(), cells.end());
  }
  return out;
}

std::vector<CharInfo> RowCells(std::string_view line, int width) {
  Pen pen;
  return rowCells(line, width, pen);
}

std::vector<std::string> ServerSockets() {
  std::vector<std::string> out;
  const uid_t uid = getuid();
  auto consider = [&](const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == uid) {
      out.push_back(path);
    }
  };
  const char* tmpdir = std::getenv("TMUX_TMPDIR");
  std::string dir =
      std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/tmux-" + std::to_string(uid);
  struct stat dst {};
  // tmux's own rule: the folder must be ours and closed to others.
  if (lstat(dir.c_str(), &dst) == 0 && S_ISDIR(dst.st_mode) && dst.st_uid == uid &&
      (dst.st_mode & 077) == 0) {
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (name != "." && name != "..") consider(dir + "/" + std::string(name));
      }
      closedir(d);
    }
  }
  if (const char* tmux = std::getenv("TMUX"); tmux && *tmux) {
    std::string_view v(tmux);
    consider(std::string(v.substr(0, v.find(','))));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<Pane> ListPanes() {
  std::vector<Pane> out;
  for (const auto& socket : ServerSockets()) {
    auto c = Control::Open(socket);
    if (!c) continue;
    auto panes = panesOf(**c);
    if (!panes) continue;
    for (const auto& p : *panes) out.push_back({p.pid, titleOf(**c, p.id), socket});
  }
  return out;
}

Result<std::unique_ptr<Console>> AttachConsole(int pid) {
  for (const auto& socket : ServerSockets()) {
    auto c = Control::Open(socket);
    if (!c) continue;
    auto panes = panesOf(**c);
    if (!panes) continue;
    for (const auto& p : *panes) {
      if (p.pid == pid) return std::make_unique<TmuxConsole>(std::move(*c), p.id);
    }
  }
  return make_error_code(Errc::noConsole);
}

}  // namespace hv::conapi

namespace hv::conapi {

void AppendUtf8(std::string& out, char32_t c) {
  if (IsHighSurrogate(c) || IsLowSurrogate(c) || c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace hv::conapi
