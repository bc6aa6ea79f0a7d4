#include "internal/fgdetect/fgdetect.h"

#include <algorithm>

#include "internal/agenthooks/agenthooks.h"
#include "internal/session/foreground.h"
#include "internal/sys/file.h"

namespace hv::fgdetect {
namespace {

constexpr std::string_view kExtraTools[] = {"aider", "copilot", "cursor", "goose"};

}  // namespace

std::vector<std::string> makeKnownTools(std::span<const std::string_view> aliases) {
  std::vector<std::string> tools;
  auto add = [&](std::string_view name) {
    std::string n = sys::LowerASCII(sys::TrimSpace(name));
    if (!n.empty() && std::find(tools.begin(), tools.end(), n) == tools.end()) {
      tools.push_back(std::move(n));
    }
  };
  for (auto a : aliases) add(a);
  for (auto e : kExtraTools) add(e);
  return tools;
}

std::span<const std::string_view> knownTools() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string_view> aliases;
    for (const agenthooks::Provider* p : agenthooks::Providers()) {
      auto own = p->ForegroundAliases();
      aliases.insert(aliases.end(), own.begin(), own.end());
    }
    return makeKnownTools(aliases);
  }();
  static const std::vector<std::string_view> views(names.begin(), names.end());
  return views;
}

std::string Detect(sys::ProcTable& table, int root, std::span<const std::string_view> tools) {
  if (root <= 0) return {};
  auto snap = table.Snapshot();
  if (!snap) return {};
  const session::ProcTree tree = session::buildTree(std::move(snap));
  const session::WalkResult walk = session::walkTree(tree, root, tools);
  if (!walk.tool.empty()) return walk.tool;
  if (!walk.best) return {};
  std::string c = session::cleanName(walk.best->name);
  if (!session::isInterpreterName(c)) return c;
  std::vector<std::string> args = table.CommandLine(walk.best->pid);
  if (std::string path = table.ImagePath(walk.best->pid); !path.empty()) {
    args.push_back(std::move(path));
  }
  if (args.empty()) return c;
  return session::normalizeApp(walk.best->name, args, tools);
}

}  // namespace hv::fgdetect
