#include "hostd/bridge/attach_worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/conapi/utf.h"

namespace hv::hostd {

namespace {

using conapi::CharInfo;
using conapi::KeyEvent;

constexpr auto kFrame = std::chrono::milliseconds(45);

void appendColumn(std::string& out, int x) {
  out += fmt::format("\x1b[{}G", x + 1);
}

// Key down and key up.
void press(conapi::Console& con, std::uint16_t vk, char16_t ch) {
  KeyEvent keys[2] = {{.keyDown = true, .virtualKey = vk, .ch = ch},
                      {.keyDown = false, .virtualKey = vk, .ch = ch}};
  (void)con.WriteInput(keys);
}

void pressEscape(conapi::Console& con) {
  press(con, 27, 27);
}

// What follows an ESC: a whole CSI or SS3 sequence (parameters 0x30-0x3F, intermediates
// 0x20-0x2F, a final byte 0x40-0x7E) is read; the keys of the table are pressed, other sequences
// dropped. Anything else presses Escape and drops what was read after it.
void escape(ByteReader& in, conapi::Console& con) {
  auto intro = in.Next();
  if (!intro || (*intro != '[' && *intro != 'O')) {
    pressEscape(con);
    return;
  }
  std::string params;
  bool plain = true;  // no intermediates, parameters short enough to hold
  std::uint8_t final = 0;
  for (;;) {
    auto b = in.Next();
    if (!b) {
      pressEscape(con);
      return;
    }
    if (*b >= 0x30 && *b <= 0x3F) {
      if (params.size() < 8) {
        params += char(*b);
      } else {
        plain = false;
      }
    } else if (*b >= 0x20 && *b <= 0x2F) {
      plain = false;
    } else if (*b >= 0x40 && *b <= 0x7E) {
      final = *b;
      break;
    } else {
      pressEscape(con);
      return;
    }
  }
  if (!plain) return;
  std::uint16_t vk = 0;
  if (params.empty()) {
    switch (final) {
      case 'A':
        vk = 38;
        break;
      case 'B':
        vk = 40;
        break;
      case 'C':
        vk = 39;
        break;
      case 'D':
        vk = 37;
        break;
      case 'H':
        vk = 36;
        break;
      case 'F':
        vk = 35;
        break;
      default:
        break;
    }
  } else if (final == '~' && *intro == '[') {
    if (params == "3") vk = 46;
    if (params == "5") vk = 33;
    if (params == "6") vk = 34;
  }
  if (vk) press(con, vk, 0);
}

void typeChar(conapi::Console& con, char32_t c) {
  if (c == 8 || c == 127) return press(con, 8, 8);
  if (c == 9) return press(con, 9, 9);
  if (c == 10 || c == 13) return press(con, 13, 13);
  if (c > 0xFFFF) {
    char32_t v = c - 0x10000;
    press(con, 0, char16_t(0xD800 + (v >> 10)));
    press(con, 0, char16_t(0xDC00 + (v & 0x3FF)));
    return;
  }
  press(con, 0, char16_t(c));
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

}  // namespace

void OutWriter::Write(std::string_view bytes) {
  if (failed_) return;
  if (buf_.size() + bytes.size() > kSize) {
    if (!buf_.empty() && !sink_(buf_)) failed_ = true;
    buf_.clear();
    if (bytes.size() > kSize) {
      if (!failed_ && !sink_(bytes)) failed_ = true;
      return;
    }
  }
  buf_.append(bytes);
}

bool OutWriter::Flush() {
  if (!failed_ && !buf_.empty() && !sink_(buf_)) failed_ = true;
  buf_.clear();
  return !failed_;
}

void appendSGR(std::string& out, std::uint16_t a) {
  int f = (a & 0x4 ? 1 : 0) + (a & 0x2 ? 2 : 0) + (a & 0x1 ? 4 : 0);
  int g = (a & 0x40 ? 1 : 0) + (a & 0x20 ? 2 : 0) + (a & 0x10 ? 4 : 0);
  out += fmt::format("\x1b[0;{};{}m", (a & 0x8 ? 90 : 30) + f, (a & 0x80 ? 100 : 40) + g);
}

std::string renderRow(std::span<const CharInfo> row) {
  int last = -1;
  for (int i = 0; i < int(row.size()); ++i) {
    const CharInfo& c = row[i];
    if ((c.ch != u' ' && c.ch != 0) || (c.attr & conapi::kBgBits)) last = i;
  }
  if (last < 0) return "\x1b[0m\x1b[0m";
  std::string out = "\x1b[0m";
  int prev = -1;
  for (int i = 0; i <= last; ++i) {
    const CharInfo& c = row[i];
    if (c.attr & conapi::kTrailingByte) continue;
    const int a = c.attr & 0xFF;
    if (a != prev) appendSGR(out, std::uint16_t(a));
    prev = a;
    char32_t ch = c.ch == 0 ? U' ' : char32_t(c.ch);
    // A surrogate pair in two cells is one character; a lone half is U+FFFD.
    if (conapi::IsHighSurrogate(ch)) {
      int j = i + 1;
      while (j <= last && (row[j].attr & conapi::kTrailingByte)) ++j;
      if (j <= last && conapi::IsLowSurrogate(row[j].ch)) {
        ch = conapi::JoinSurrogates(ch, row[j].ch);
        i = j;
      } else {
        ch = conapi::kReplacement;
      }
    }
    conapi::AppendUtf8(out, ch);
  }
  out += "\x1b[0m";
  return out;
}

void Mirror::Seed() {
  auto info = con_.BufferInfo();
  if (!info) return;
  out_.Write("\x1b[2J\x1b[H");
  const int x = info->cursorX, y = info->cursorY, w = info->width;
  auto rows = con_.ReadOutput(0, y, w);
  if (rows && rows->size() == std::size_t(y + 1) * w) {
    std::string text;
    std::span<const CharInfo> cells(*rows);
    for (int r = 0; r < y; ++r) {
      text = renderRow(cells.subspan(std::size_t(r) * w, w));
      text += "\r\n";
      out_.Write(text);
    }
    live_ = renderRow(cells.subspan(std::size_t(y) * w, w));
    text = live_;
    appendColumn(text, x);
    out_.Write(text);
    lastX_ = x;
  }
  committed_ = y;
  out_.Flush();
}

bool Mirror::Frame() {
  auto info = con_.BufferInfo();
  if (!info) return false;
  const int x = info->cursorX, y = info->cursorY, w = info->width;
  const int from = y > committed_ ? committed_ : y;
  auto rows = con_.ReadOutput(from, y, w);
  if (!rows || rows->size() != std::size_t(y - from + 1) * w) return false;
  std::span<const CharInfo> cells(*rows);
  std::string text = renderRow(cells.subspan(std::size_t(y - from) * w, w));
  if (y == committed_ && text == live_ && x == lastX_) return true;
  std::string out = "\r\x1b[K";
  for (int r = 0; r < y - from; ++r) {
    out += renderRow(cells.subspan(std::size_t(r) * w, w));
    out += "\r\n";
  }
  out += text;
  appendColumn(out, x);
  out_.Write(out);
  committed_ = y;
  live_ = std::move(text);
  lastX_ = x;
  return out_.Flush();
}

std::optional<std::uint8_t> ByteReader::Next() {
  if (at_ == end_) {
    if (ended_) return std::nullopt;
    long n = read_(buf_, sizeof buf_);
    if (n <= 0) {
      ended_ = true;
      return std::nullopt;
    }
    at_ = 0;
    end_ = std::size_t(n);
  }
  return static_cast<std::uint8_t>(buf_[at_++]);
}

void injectLoop(ByteReader& in, conapi::Console& con) {
  conapi::Utf8Decoder utf8;
  std::vector<char32_t> chars;
  for (;;) {
    auto b = in.Next();
    if (!b) return;
    chars.clear();
    utf8.Feed(*b, [&](char32_t c) { chars.push_back(c); });
    for (char32_t c : chars) {
      if (c == 0x1B) {
        escape(in, con);
      } else {
        typeChar(con, c);
      }
    }
  }
}

bool maybeRunAttachConsole(int argc, char** argv) {
  if (argc < 3 || std::string_view(argv[1]) != "attach-console") return false;
  std::string_view text = argv[2];
  // ASCII digits only: no sign, no blanks.
  bool digits = !text.empty() && text.size() <= 9 &&
                text.find_first_not_of("0123456789") == std::string_view::npos;
  int pid = digits ? std::atoi(std::string(text).c_str()) : 0;
  if (pid <= 0) {
    std::fputs("attach-console: bad pid\n", stderr);
    std::exit(2);
  }
  std::exit(runAttachConsole(pid));
}

int runAttachConsole(int pid) {
  signal(SIGPIPE, SIG_IGN);
  auto console = conapi::AttachConsole(pid);
  if (!console) {
    std::fprintf(stderr, "attach-console: AttachConsole(%d) failed: %s\n", pid,
                 console.error().message().c_str());
    return 1;
  }
  conapi::Console& con = **console;
  // The input task ends with standard input, or when the mirroring ends (the stop pipe).
  int stop[2];
  if (pipe2(stop, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "attach-console: open CONIN$: %s\n", std::strerror(errno));
    return 1;
  }
  std::thread input([&con, stopFd = stop[0]] {
    ByteReader in([stopFd](char* buf, std::size_t size) -> long {
      pollfd p[2] = {{.fd = 0, .events = POLLIN}, {.fd = stopFd, .events = POLLIN}};
      for (;;) {
        int r = poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || p[1].revents) return -1;
        ssize_t n = read(0, buf, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
      }
    });
    injectLoop(in, con);
  });
  OutWriter out([](std::string_view b) { return writeAll(1, b); });
  Mirror mirror(con, out);
  mirror.Seed();
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += kFrame;
    auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    std::this_thread::sleep_until(next);
    if (!mirror.Frame()) break;
  }
  (void)writeAll(stop[1], "x");
  input.join();
  close(stop[0]);
  close(stop[1]);
  return 0;
}

}  // namespace hv::hostd
