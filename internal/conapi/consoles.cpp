#include "internal/conapi/consoles.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <mutex>

#include "internal/conapi/conapi.h"
#include "internal/conapi/utf.h"
#include "internal/fgdetect/fgdetect.h"
#include "internal/sessmeta/sessmeta.h"
#include "internal/sys/proc_table.h"

namespace hv::conapi {

namespace {

constexpr std::array<std::string_view, 6> kShells{"bash", "sh", "dash", "zsh", "fish", "pwsh"};
constexpr std::array<std::string_view, 8> kHosts{"gnome-terminal-server",
                                                 "konsole",
                                                 "xterm",
                                                 "xfce4-terminal",
                                                 "tilix",
                                                 "kitty",
                                                 "alacritty",
                                                 "tmux"};
constexpr std::array<std::string_view, 6> kOwn{"hvhostd", "hvsession", "hvdesk",
                                               "hvlogin", "hvupdate",  "hvnotify"};

constexpr int kWalkSteps = 32;

// Held while consoles are probed (listing, preview, the listing of attachStart).
std::mutex acProbeMu;
// Guards attachActive.
std::mutex attachMu;
std::map<std::string, ConsoleInfo> attachActive;

bool in(std::span<const std::string_view> set, std::string_view image) {
  return std::find(set.begin(), set.end(), image) != set.end();
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Images are the base names of the executables, else the command names (another user's).
ProcMap procMap(const sys::ProcTable& table, const sys::ProcSnapshot& snap) {
  ProcMap map;
  for (const auto& e : snap) {
    std::string exe = table.ImagePath(e.pid);
    std::string image = exe.empty() ? e.name : exe.substr(exe.rfind('/') + 1);
    map[e.pid] = {e.ppid, lower(std::move(image))};
  }
  return map;
}

// A shell that is not ours and was not started by one of our programs.
bool offeredProcess(const ProcMap& map, int pid) {
  auto it = map.find(pid);
  if (it == map.end() || pid == getpid()) return false;
  const std::string& image = it->second.image;
  if (in(kOwnImages, image) || !in(kShellImages, image)) return false;
  return !AncestorIn(map, pid, kOwnImages);
}

std::vector<ConsoleInfo> listLocked() {
  sys::ProcTable table(std::chrono::steady_clock::duration::zero());
  auto snap = table.Snapshot();
  if (!snap) return {};
  const ProcMap map = procMap(table, *snap);
  std::vector<ConsoleInfo> out;
  for (const auto& pane : ListPanes()) {
    if (!offeredProcess(map, pane.pid)) continue;
    // tmux is a terminal host: every pane counts as visible.
    out.push_back(
        {pane.pid, map.at(pane.pid).image, pane.title, fgdetect::Detect(table, pane.pid)});
  }
  return out;
}

// A target in ASCII digits only, above 0.
std::optional<int> targetPid(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  if (v <= 0) return std::nullopt;
  return v;
}

std::optional<ConsoleInfo> listed(int pid) {
  for (auto& c : listAttachableConsoles()) {
    if (c.pid == pid) return std::move(c);
  }
  return std::nullopt;
}

AttachStarted started(const std::string& id, std::string target, const ConsoleInfo& info) {
  attachRegister(id, info);
  return {id, std::move(target), [id] { attachUnregister(id); }};
}

}  // namespace

const std::span<const std::string_view> kShellImages(kShells);
const std::span<const std::string_view> kTerminalHosts(kHosts);
const std::span<const std::string_view> kOwnImages(kOwn);

bool AncestorIn(const ProcMap& table, int pid, std::span<const std::string_view> images) {
  int cur = pid;
  for (int step = 0; step < kWalkSteps; ++step) {
    auto it = table.find(cur);
    if (it == table.end()) return false;
    const int parent = it->second.ppid;
    if (parent == 0 || parent == cur) return false;
    auto p = table.find(parent);
    if (p != table.end() && in(images, p->second.image)) return true;
    cur = parent;
  }
  return false;
}

std::vector<ConsoleInfo> listAttachableConsoles() {
  std::lock_guard lock(acProbeMu);
  return listLocked();
}

Preview previewConsole(int pid) {
  std::lock_guard lock(acProbeMu);
  sys::ProcTable table(std::chrono::steady_clock::duration::zero());
  auto snap = table.Snapshot();
  if (!snap || !offeredProcess(procMap(table, *snap), pid)) return {};
  auto console = AttachConsole(pid);
  if (!console) return {};
  auto info = (*console)->BufferInfo();
  if (!info || info->width < 1 || info->height < 1) return {};
  auto cells = (*console)->ReadOutput(0, info->height - 1, info->width);
  if (!cells) return {};
  std::vector<std::string> rows;
  for (int y = 0; y < info->height; ++y) {
    std::string row;
    char32_t high = 0;
    for (int x = 0; x < info->width; ++x) {
      const CharInfo& c = (*cells)[std::size_t(y) * info->width + x];
      if (c.attr & kTrailingByte) continue;
      char32_t ch = c.ch == 0 ? U' ' : char32_t(c.ch);
      if (high) {
        AppendUtf8(row, IsLowSurrogate(ch) ? JoinSurrogates(high, ch) : kReplacement);
        high = 0;
        if (IsLowSurrogate(ch)) continue;
      }
      if (IsHighSurrogate(ch)) {
        high = ch;
        continue;
      }
      AppendUtf8(row, ch);
    }
    if (high) AppendUtf8(row, kReplacement);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    rows.push_back(std::move(row));
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  Preview p{.cols = info->width, .rows = info->height};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) p.text += '\n';
    p.text += rows[i];
  }
  return p;
}

std::string consoleTitle(int pid) {
  std::lock_guard lock(acProbeMu);
  auto console = AttachConsole(pid);
  return console ? (*console)->Title() : "";
}

std::optional<AttachStarted> attachStart(std::string_view id, std::string_view target) {
  if (!id.empty()) {
    auto saved = sessmeta::GetConfig(id);
    if (!saved) return std::nullopt;
    auto pid = targetPid(saved->attachTarget);
    if (!pid) return std::nullopt;
    auto info = listed(*pid);
    if (!info) return std::nullopt;
    // A process id that went to another program is refused.
    if (!saved->attachImage.empty() && saved->attachImage != info->image) return std::nullopt;
    return started(std::string(id), saved->attachTarget, *info);
  }
  auto pid = targetPid(target);
  if (!pid) return std::nullopt;
  auto info = listed(*pid);
  if (!info) return std::nullopt;
  const std::string newID = "attach-" + std::string(target);
  sessmeta::SetConfig(newID, {.attachTarget = std::string(target),
                              .attachImage = info->image,
                              .attachTitle = info->title});
  return started(newID, std::string(target), *info);
}

void attachRegister(const std::string& id, const ConsoleInfo& info) {
  std::lock_guard lock(attachMu);
  attachActive[id] = info;
}

void attachUnregister(const std::string& id) {
  std::lock_guard lock(attachMu);
  attachActive.erase(id);
}

std::map<std::string, ConsoleInfo> attachLive() {
  std::lock_guard lock(attachMu);
  return attachActive;
}

}  // namespace hv::conapi
