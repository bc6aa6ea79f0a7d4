// The consoles a remote client may mirror: shells running in tmux panes, not started by this
// system's own programs. Listing, a text preview, and the start or resumption of a mirroring
// session ("attach-" + the shell's process id) with its saved launch configuration.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hv::conapi {

// Lower-case image names, without ".exe".
extern const std::span<const std::string_view> kShellImages;
extern const std::span<const std::string_view> kTerminalHosts;
extern const std::span<const std::string_view> kOwnImages;

struct ConsoleInfo {
  int pid = 0;
  std::string image;
  std::string title;
  std::string running;  // the foreground application below the shell, "" when none
  bool operator==(const ConsoleInfo&) const = default;
};

struct ProcInfo {
  int ppid = 0;
  std::string image;
};
using ProcMap = std::unordered_map<int, ProcInfo>;

// Whether an ancestor of `pid` (within 32 steps) has an image in `images`. The walk stops at a
// process missing from the table and at a parent id of 0 or of the process itself.
bool AncestorIn(const ProcMap& table, int pid, std::span<const std::string_view> images);

// Every console that can be mirrored, in no fixed order; the table is made anew for each call.
std::vector<ConsoleInfo> listAttachableConsoles();

struct Preview {
  std::string text;
  int cols = 0, rows = 0;
};
// The visible text of an offered console: rows right-trimmed, empty rows at the end left out,
// joined by "\n"; cols and rows are the pane's full size. Any failure: empty, 0, 0.
Preview previewConsole(int pid);

// The title of the console of `pid`; "" when it cannot be read.
std::string consoleTitle(int pid);

struct AttachStarted {
  std::string id, target;
  std::function<void()> release;
};
// Resumes the saved mirroring session `id` (its saved target, which must still be an offered
// console running the saved image) or, with `id` empty, starts one on the console whose process
// id `target` gives in ASCII digits, saving its launch configuration. nullopt when the console
// cannot be mirrored; nothing is saved then.
std::optional<AttachStarted> attachStart(std::string_view id, std::string_view target);

void attachRegister(const std::string& id, const ConsoleInfo& info);
void attachUnregister(const std::string& id);
std::map<std::string, ConsoleInfo> attachLive();

}  // namespace hv::conapi
