#include "internal/autostart/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/hoststate/hoststate.h"
#include "internal/sys/file.h"
#include "internal/sys/log.h"

namespace hv::autostart {
namespace {

TextError errnoError(std::string_view what, const std::string& path, int err) {
  return {fmt::format("{} {}: {}", what, path, std::strerror(err))};
}

std::string autostartDir() {
  const std::string config = sys::ConfigDir();
  return config.empty() ? "" : config + "/autostart";
}

}  // namespace

std::string EntryPath() {
  const std::string dir = autostartDir();
  return dir.empty() ? "" : dir + "/harvelin.desktop";
}

TextResult<bool> Enabled() {
  const std::string path = EntryPath();
  if (path.empty()) return TextError{"autostart: no configuration folder"};
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return errnoError("autostart: stat", path, errno);
}

TextResult<std::string> EntryText(std::string_view exe) {
  if (exe.empty()) return TextError{"autostart: own executable unknown"};
  // Inside the quotes of an Exec key, " ` $ and \ take a backslash; the key's value is a string,
  // whose own escaping doubles every backslash once more.
  std::string quoted = "\"";
  for (char c : exe) {
    if (c == '%') return TextError{fmt::format("autostart: path holds \"%\": {}", exe)};
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return TextError{"autostart: path holds a control character"};
    }
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
    } else if (c == '\\') {
      quoted += "\\\\\\";
    }
    quoted += c;
  }
  quoted += '"';
  return TextResult<std::string>(
      boost::system::in_place_value,
      "[Desktop Entry]\nType=Application\nName=Harvelin\nExec=" + quoted + "\n");
}

TextResult<void> SetEnabled(bool on, const std::string& exe) {
  const std::string path = EntryPath();
  if (path.empty()) return TextError{"autostart: no configuration folder"};
  if (!on) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
    return errnoError("autostart: remove", path, errno);
  }
  auto text = EntryText(exe);
  if (!text) return text.error();
  if (auto ec = sys::MakeDirs(autostartDir(), 0755)) {
    return TextError{fmt::format("autostart: {}: {}", autostartDir(), ec.message())};
  }
  if (auto ec = sys::WriteFileAtomic(path, *text, 0644)) {
    return TextError{fmt::format("autostart: write {}: {}", path, ec.message())};
  }
  return {};
}

TextResult<void> setAutostartEnabled(bool on, const std::string& exe) {
  if (auto r = SetEnabled(on, exe); !r) return r.error();
  (void)sys::WriteFileAtomic(hoststate::statePath(kPrefFile), on ? "on\n" : "off\n", 0600);
  return {};
}

void reconcileAutostartPref(const std::string& exe) {
  auto pref = sys::ReadFile(hoststate::statePath(kPrefFile), 4096);
  if (!pref) return;
  const bool want = sys::TrimSpace(*pref) == "on";
  auto now = Enabled();
  if (!now || *now == want) return;
  if (auto r = SetEnabled(want, exe); !r) {
    sys::Log("autostart reconcile: {}", r.error().text);
    return;
  }
  sys::Log("autostart reconciled to {} (pref)", want);
}

void applyDefaultAutostartOnce(const std::string& exe) {
  const std::string marker = hoststate::statePath(kInitFile);
  struct stat st {};
  if (::lstat(marker.c_str(), &st) == 0) return;
  auto now = Enabled();
  if (now && !*now) {
    if (auto r = SetEnabled(true, exe); !r) sys::Log("default autostart: {}", r.error().text);
  }
  (void)sys::WriteFileAtomic(marker, "1", 0644);
}

}  // namespace hv::autostart
