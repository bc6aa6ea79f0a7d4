// Consoles another program can read: the panes of this user's tmux servers, in the shape of a
// console interface (a cell grid of 16-bit characters and attributes, key-event input). One
// control-mode client per server carries every request; it never changes a window's size and
// receives no pane output it does not ask for.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

namespace hv::conapi {

enum class Errc {
  noConsole = 1,  // no pane of any server runs that process
  closed,         // the pane or its server ended
  tmux,           // the tmux program could not be started or answered out of form
};
boost::system::error_code make_error_code(Errc e);

template <typename T>
using Result = boost::system::result<T, boost::system::error_code>;

// Attribute bits of a cell.
constexpr std::uint16_t kFgBlue = 0x1, kFgGreen = 0x2, kFgRed = 0x4, kFgBright = 0x8;
constexpr std::uint16_t kBgBits = 0xF0;
constexpr std::uint16_t kLeadingByte = 0x100;   // first half of a double-width character
constexpr std::uint16_t kTrailingByte = 0x200;  // its second half
constexpr std::uint16_t kDefaultAttr = kFgRed | kFgGreen | kFgBlue;

struct CharInfo {
  char16_t ch = u' ';
  std::uint16_t attr = kDefaultAttr;
  bool operator==(const CharInfo&) const = default;
};

// The buffer is the visible window: rows 0 to height - 1.
struct ScreenInfo {
  int width = 0, height = 0;
  int cursorX = 0, cursorY = 0;
};

struct KeyEvent {
  bool keyDown = true;
  std::uint16_t repeatCount = 1;
  std::uint16_t virtualKey = 0;
  std::uint16_t scanCode = 0;
  char16_t ch = 0;
  std::uint32_t controlKeyState = 0;
};

// One attached console. Thread-safe: the frame loop and the input task share it.
class Console {
 public:
  virtual ~Console() = default;
  virtual Result<ScreenInfo> BufferInfo() = 0;
  // Rows top..bottom, `width` cells each, row after row; bottom above top reads nothing.
  virtual Result<std::vector<CharInfo>> ReadOutput(int top, int bottom, int width) = 0;
  // Turns the key-down records into the bytes a terminal sends and types them.
  virtual Result<void> WriteInput(std::span<const KeyEvent> keys) = 0;
  virtual std::string Title() = 0;
};

// The console of the shell `pid`: the pane that process runs in.
Result<std::unique_ptr<Console>> AttachConsole(int pid);

// One pane as the listing sees it.
struct Pane {
  int pid = 0;         // the pane's process
  std::string title;   // the pane's title, else its window's name
  std::string socket;  // its server
};

// Every pane of every server of this user: the sockets of tmux's per-user folder and $TMUX's.
std::vector<Pane> ListPanes();

// The servers' socket paths, as ListPanes asks them.
std::vector<std::string> ServerSockets();

// What the terminal sends for the key-down records (an arrow as ESC [ A, Delete as ESC [ 3 ~,
// Enter as CR, Backspace as DEL, characters as UTF-8). `pendingHigh` carries a high surrogate
// over to the next call.
std::string KeyBytes(std::span<const KeyEvent> keys, char16_t& pendingHigh);

// Rows of terminal text with SGR sequences, as tmux's capture-pane -e writes them (attributes carry
// on from one row to the next), as `rows` rows of `width` cells; missing rows are blank. A
// double-width character fills a lead and a trailing cell.
std::vector<CharInfo> Cells(std::span<const std::string> lines, std::size_t rows, int width);
// One row alone.
std::vector<CharInfo> RowCells(std::string_view line, int width);

}  // namespace hv::conapi

template <>
struct boost::system::is_error_code_enum<hv::conapi::Errc> : std::true_type {};
