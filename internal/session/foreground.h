// Which application runs in the foreground of a session: a walk of the process tree below the
// shell with name rules for coding-agent tools, shells, interpreters and script files.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/sys/proc_table.h"

namespace hv::session {

// The daemon's tool table, in match order.
inline constexpr std::string_view kDaemonTools[] = {"claude",  "codex",  "aider", "gemini",
                                                    "copilot", "cursor", "goose"};

// Surrounding white space removed, lower case, last path element, one trailing ".exe" removed.
std::string cleanName(std::string_view name);
bool isShellName(std::string_view cleaned);
bool isInterpreterName(std::string_view cleaned);

// The first argument after the program that looks like a script, with its suffixes removed.
std::string scriptFromArgs(std::span<const std::string> args);

// The application an interpreter runs: the first tool named anywhere in its arguments, else its
// script, else the interpreter itself. Non-interpreters give their clean name.
std::string normalizeApp(std::string_view name, std::span<const std::string> args,
                         std::span<const std::string_view> tools = kDaemonTools);

// A snapshot with its children lists (in snapshot order), built once and shared by every walk.
struct ProcTree {
  std::shared_ptr<const sys::ProcSnapshot> snap;
  std::unordered_map<int, std::vector<const sys::ProcEntry*>> children;
};
ProcTree buildTree(std::shared_ptr<const sys::ProcSnapshot> snap);

struct WalkResult {
  std::string tool;                      // shallowest tool found by exact name; empty when none
  const sys::ProcEntry* best = nullptr;  // shallowest non-shell process; null when none
};

// Depth-first walk of the processes below `root` (children in snapshot order). Every process is
// visited once, so a cycle in the parent links cannot make it loop.
WalkResult walkTree(const ProcTree& tree, int root,
                    std::span<const std::string_view> tools = kDaemonTools);

// The daemon's own detection from the shell `root`; `imagePath` gives a process's executable path.
std::string foreground(const ProcTree& tree, int root,
                       const std::function<std::string(int)>& imagePath);

}  // namespace hv::session
