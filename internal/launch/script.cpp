#include "internal/launch/script.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>

#include "internal/launch/home.h"
#include "internal/launch/windows_args.h"
#include "internal/sys/errors.h"
#include "internal/sys/file.h"
#include "internal/sys/log.h"
#include "internal/sys/paths.h"

namespace hv::launch {
namespace {

using boost::system::error_code;

std::string baseName(std::string_view path) {
  std::size_t sep = path.find_last_of("/\\");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::string lower(std::string_view s) {
  return sys::LowerASCII(s);
}

std::string_view trimTrailingLineEnds(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::string toLF(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

// The bootstrap lines (trailing line ends dropped) and the launch command when it is not blank,
// each ended by CR LF for the Windows kinds (launch as given) or LF for POSIX scripts.
std::string commandLines(const StartupSpec& spec, bool crlf) {
  std::string_view eol = crlf ? "\r\n" : "\n";
  std::string out;
  std::string_view bootstrap = trimTrailingLineEnds(spec.bootstrap);
  if (!bootstrap.empty()) {
    out += crlf ? toCRLF(bootstrap) : toLF(bootstrap);
    out += eol;
  }
  if (!sys::TrimSpace(spec.launch).empty()) {
    out += crlf ? spec.launch : toLF(spec.launch);
    out += eol;
  }
  return out;
}

std::string powerShellScript(std::string_view dir, const StartupSpec& spec) {
  std::string out;
  if (!dir.empty()) {
    out += "Set-Location -LiteralPath '";
    for (char c : dir) out += c == '\'' ? std::string_view("''") : std::string_view(&c, 1);
    out += "'\r\n";
  }
  return out + commandLines(spec, true);
}

std::string cmdScript(std::string_view dir, const StartupSpec& spec) {
  std::string out = "@echo off\r\n";
  if (!dir.empty()) out += "cd /d \"" + std::string(dir) + "\"\r\n";
  return out + commandLines(spec, true);
}

// A word in single quotes for sh-like shells, or for fish (where \ and ' escape inside quotes).
std::string shellQuote(std::string_view s, bool fish) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += fish ? "\\'" : "'\\''";
    } else if (c == '\\' && fish) {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Removes itself first (the shell already has it open), enters the start folder and runs the
// commands. bash reads it as its rc file, after the user's own; other shells run it and then
// become interactive.
std::string posixScript(std::string_view shell, std::string_view self, std::string_view dir,
                        const StartupSpec& spec) {
  std::string name = baseName(shell);
  bool fish = name == "fish";
  std::string out = "rm -f -- " + shellQuote(self, fish) + "\n";
  if (name == "bash") out += "[ -f ~/.bashrc ] && . ~/.bashrc\n";
  if (!dir.empty()) out += "cd -- " + shellQuote(dir, fish) + "\n";
  out += commandLines(spec, false);
  if (name != "bash") out += "exec " + shellQuote(shell, fish) + " -i\n";
  return out;
}

}  // namespace

ScriptKind kindOf(std::string_view shell) {
  std::string name = lower(baseName(shell));
  if (name.find("powershell") != std::string::npos || name.find("pwsh") != std::string::npos) {
    return ScriptKind::PowerShell;
  }
  if (name == "cmd" || name == "cmd.exe") return ScriptKind::Cmd;
  return ScriptKind::Posix;
}

std::string toCRLF(std::string_view s) {
  std::string out;
  for (char c : toLF(s)) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

boost::system::result<std::string> writeTempScript(
    std::string_view ext, const std::function<std::string(const std::string& path)>& content) {
  auto dir = sys::PrivateTempDir();
  if (!dir) return dir.error();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint32_t r = 0;
    if (::getrandom(&r, sizeof r, 0) != sizeof r) return sys::LastError();
    std::string path = *dir + "/harvelin-ws-" + std::to_string(r) + "." + std::string(ext);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return sys::LastError();
    }
    std::string text = content(path);
    std::string_view rest = text;
    while (!rest.empty()) {
      ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_code ec(n < 0 ? errno : EIO, boost::system::system_category());
        ::close(fd);
        ::unlink(path.c_str());
        return ec;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) {
      error_code ec(errno, boost::system::system_category());
      ::unlink(path.c_str());
      return ec;
    }
    return path;
  }
  return error_code(EEXIST, boost::system::system_category());
}

std::string buildWindowsCmdLine(std::string_view shell, const StartupSpec& spec) {
  std::string dir = resolvedDir(spec.cwd);
  std::string cmdLine;
  AppendWindowsProgram(cmdLine, shell);
  switch (kindOf(shell)) {
    case ScriptKind::PowerShell: {
      auto path =
          writeTempScript("ps1", [&](const std::string&) { return powerShellScript(dir, spec); });
      if (!path) return cmdLine;
      cmdLine += " -NoExit -ExecutionPolicy Bypass -File ";
      AppendWindowsArg(cmdLine, *path, true);
      return cmdLine;
    }
    case ScriptKind::Cmd: {
      // A quote or line end would end the cd line early and run the rest as commands.
      if (dir.find_first_of("\"\r\n") != std::string::npos) {
        sys::Log("launch: start folder {:?} cannot be used in a cmd script", dir);
        dir.clear();
      }
      auto path = writeTempScript("bat", [&](const std::string&) { return cmdScript(dir, spec); });
      if (!path) return cmdLine;
      cmdLine += " /K ";
      AppendWindowsArg(cmdLine, *path, true);
      return cmdLine;
    }
    case ScriptKind::Posix: {
      auto path = writeTempScript(
          "sh", [&](const std::string& self) { return posixScript(shell, self, dir, spec); });
      if (!path) return cmdLine;
      bool bash = baseName(shell) == "bash";
      cmdLine += bash ? " --rcfile " : " ";
      AppendWindowsArg(cmdLine, *path);
      if (bash) cmdLine += " -i";
      return cmdLine;
    }
  }
  return cmdLine;
}

}  // namespace hv::launch
