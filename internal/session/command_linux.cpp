#include "internal/session/command_linux.h"

#include <sys/stat.h>
#include <unistd.h>

#include "internal/sys/cmdline.h"

namespace hv::session {

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool hasExeSuffix(std::string_view name) {
  if (name.size() < 4) return false;
  auto s = name.substr(name.size() - 4);
  return s[0] == '.' && (s[1] | 0x20) == 'e' && (s[2] | 0x20) == 'x' && (s[3] | 0x20) == 'e';
}

// Lower-case base name without ".exe"; both separators count, for Windows paths.
std::string programKey(std::string_view argv0) {
  if (auto slash = argv0.find_last_of("/\\"); slash != std::string_view::npos) {
    argv0.remove_prefix(slash + 1);
  }
  if (hasExeSuffix(argv0)) argv0.remove_suffix(4);
  std::string key(argv0);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

}  // namespace

std::string lookPath(std::string_view name, std::string_view searchPath) {
  if (name.empty()) return {};
  std::vector<std::string> names{std::string(name)};
  if (hasExeSuffix(name)) names.emplace_back(name.substr(0, name.size() - 4));
  if (name.find('/') != std::string_view::npos) {
    for (const auto& n : names) {
      if (isExecutableFile(n)) return n;
    }
    return {};
  }
  while (true) {
    auto colon = searchPath.find(':');
    auto dir = searchPath.substr(0, colon);
    if (!dir.empty()) {
      for (const auto& n : names) {
        std::string candidate = std::string(dir) + "/" + n;
        if (isExecutableFile(candidate)) return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    searchPath.remove_prefix(colon + 1);
  }
  return {};
}

net::Result<Command> resolveCommand(std::string_view cmdLine, std::string_view searchPath,
                                    const std::string& shell) {
  if (cmdLine.find('\0') != std::string_view::npos) {
    return make_error_code(boost::system::errc::invalid_argument);
  }
  auto args = sys::SplitWindowsCommandLine(cmdLine);
  if (args.empty()) return Command{shell, {shell}};
  const std::string key = programKey(args[0]);
  if (key == "powershell" || key == "pwsh") {
    if (auto pwsh = lookPath("pwsh", searchPath); !pwsh.empty()) {
      args[0] = "pwsh";
      return Command{pwsh, std::move(args)};
    }
    return Command{shell, {shell}};
  }
  if (key == "cmd") return Command{shell, {shell}};
  auto path = lookPath(args[0], searchPath);
  if (path.empty()) return make_error_code(boost::system::errc::no_such_file_or_directory);
  return Command{std::move(path), std::move(args)};
}

}  // namespace hv::session
