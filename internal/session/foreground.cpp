#include "internal/session/foreground.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "internal/sys/file.h"

namespace hv::session {

namespace {

constexpr std::string_view kShells[] = {"sh",   "ash",     "cmd",       "csh",  "ksh",
                                        "zsh",  "bash",    "dash",      "fish", "pwsh",
                                        "tcsh", "conhost", "powershell"};
constexpr std::string_view kInterpreters[] = {"bun",  "php",    "deno",   "node",    "perl",
                                              "ruby", "nodejs", "python", "python2", "python3"};
constexpr std::string_view kScriptSuffixes[] = {".js", ".mjs", ".cjs", ".py", ".rb", ".ts"};
constexpr int kNoDepth = 1 << 30;

bool contains(std::span<const std::string_view> list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string cleanName(std::string_view name) {
  std::string n = lower(sys::TrimSpace(name));
  if (auto slash = n.find_last_of("/\\"); slash != std::string::npos) n.erase(0, slash + 1);
  if (n.ends_with(".exe")) n.resize(n.size() - 4);
  return n;
}

bool isShellName(std::string_view cleaned) {
  return contains(kShells, cleaned);
}

bool isInterpreterName(std::string_view cleaned) {
  return contains(kInterpreters, cleaned);
}

std::string scriptFromArgs(std::span<const std::string> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto a = sys::TrimSpace(args[i]);
    if (a.empty() || a.front() == '-') continue;
    std::string n = cleanName(a);
    for (auto suffix : kScriptSuffixes) {
      if (n.ends_with(suffix)) n.resize(n.size() - suffix.size());
    }
    if (!n.empty()) return n;
  }
  return {};
}

std::string normalizeApp(std::string_view name, std::span<const std::string> args,
                         std::span<const std::string_view> tools) {
  std::string c = cleanName(name);
  if (c.empty() || !isInterpreterName(c)) return c;
  std::string joined;
  for (const auto& a : args) {
    if (!joined.empty()) joined += ' ';
    joined += a;
  }
  joined = lower(joined);
  for (auto tool : tools) {
    if (joined.find(tool) != std::string::npos) return std::string(tool);
  }
  if (auto s = scriptFromArgs(args); !s.empty()) return s;
  return c;
}

ProcTree buildTree(std::shared_ptr<const sys::ProcSnapshot> snap) {
  ProcTree tree{std::move(snap), {}};
  if (tree.snap) {
    for (const auto& e : *tree.snap) tree.children[e.ppid].push_back(&e);
  }
  return tree;
}

WalkResult walkTree(const ProcTree& tree, int root, std::span<const std::string_view> tools) {
  const auto& children = tree.children;

  WalkResult out;
  int bestDepth = kNoDepth;
  int toolDepth = kNoDepth;
  std::unordered_set<int> visited{root};
  struct Item {
    const sys::ProcEntry* proc;
    int depth;
  };
  std::vector<Item> stack;
  auto pushChildren = [&](int pid, int depth) {
    auto it = children.find(pid);
    if (it == children.end()) return;
    for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) {
      if (visited.insert((*c)->pid).second) stack.push_back({*c, depth + 1});
    }
  };
  pushChildren(root, 0);
  while (!stack.empty()) {
    auto [proc, depth] = stack.back();
    stack.pop_back();
    std::string n = cleanName(proc->name);
    if (!n.empty() && !isShellName(n) && depth < bestDepth) {
      out.best = proc;
      bestDepth = depth;
    }
    if (contains(tools, n) && depth < toolDepth) {
      out.tool = n;
      toolDepth = depth;
    }
    pushChildren(proc->pid, depth);
  }
  return out;
}

std::string foreground(const ProcTree& tree, int root,
                       const std::function<std::string(int)>& imagePath) {
  if (root <= 0) return {};
  auto walk = walkTree(tree, root);
  if (!walk.tool.empty()) return walk.tool;
  if (!walk.best) return {};
  std::string c = cleanName(walk.best->name);
  if (!isInterpreterName(c)) return c;
  std::string path = imagePath(walk.best->pid);
  if (path.empty()) return c;
  const std::string args[] = {path};
  return normalizeApp(walk.best->name, args);
}

}  // namespace hv::session
