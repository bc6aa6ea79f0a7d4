#include "internal/hvlauncher/hvlauncher.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <boost/json/parse.hpp>

#include "internal/sys/errors.h"
#include "internal/sys/file.h"
#include "internal/sys/spawn.h"

namespace hv::hvlauncher {
namespace {

namespace json = boost::json;

TextError errorText(const std::error_code& ec) {
  return {ec.message()};
}

// The sibling's full path beside `self`, or the error of an unknown own path.
TextResult<std::string> sibling(const std::string& self, std::string_view base) {
  std::size_t slash = self.rfind('/');
  if (self.empty() || slash == std::string::npos) {
    return TextError{"cannot determine the path of the running executable"};
  }
  return {boost::system::in_place_value, self.substr(0, slash + 1) + sys::ExeName(base)};
}

TextResult<int> runWaiting(const std::string& self, std::string_view program,
                           const std::vector<std::string>& args) {
  auto path = sibling(self, program);
  if (!path) return path.error();
  auto code = sys::SpawnAndWait(*path, args);
  if (!code) return errorText(code.error());
  return *code;
}

TextResult<void> startDetached(const std::string& path, const std::vector<std::string>& args) {
  sys::SpawnOptions options;
  options.detached = true;
  auto pid = sys::Spawn(path, args, options);
  if (!pid) return errorText(pid.error());
  return {};
}

// A private, empty "hvlogin-*.json" file, closed.
TextResult<std::string> createResultFile() {
  auto dir = sys::PrivateTempDir();
  if (!dir) return errorText(dir.error());
  std::string path = *dir + "/hvlogin-XXXXXX.json";
  int fd = mkstemps(path.data(), 5);
  if (fd < 0) return errorText(sys::LastError());
  close(fd);
  return {boost::system::in_place_value, path};
}

std::string member(const json::value& v, std::string_view key) {
  const auto* obj = v.if_object();
  const auto* f = obj ? obj->if_contains(key) : nullptr;
  return f && f->is_string() ? std::string(f->get_string()) : std::string();
}

}  // namespace

TextResult<SignIn> Run(const std::string& self) {
  auto path = sibling(self, "hvlogin");
  if (!path) return path.error();
  auto file = createResultFile();
  if (!file) return file.error();
  struct Remove {
    std::string path;
    ~Remove() { unlink(path.c_str()); }
  } remove{*file};

  auto code = sys::SpawnAndWait(*path, {"-out", *file});
  if (!code || *code != 0) return TextError{"sign-in cancelled"};
  auto data = sys::ReadOwnedFile(*file, 1 << 20);
  if (!data) return errorText(data.error());
  boost::system::error_code ec;
  json::value v = json::parse(*data, ec);
  SignIn out;
  if (!ec) out = {member(v, "token"), member(v, "email")};
  if (out.key.empty()) return TextError{"no token returned"};
  return out;
}

TextResult<void> StartLoginHandoff(const std::string& self) {
  auto path = sibling(self, "hvlogin");
  if (!path) return path.error();
  return startDetached(*path, {"-caller", self});
}

TextResult<void> RunLogout(const std::string& self) {
  auto code = runWaiting(self, "hvlogin", {"-logout"});
  if (!code || *code != 0) return TextError{"sign-out cancelled"};
  return {};
}

TextResult<void> ShowAbout(std::string_view platform, std::string_view base,
                           const std::string& self) {
  auto code = runWaiting(
      self, "hvupdate",
      {"-mode", "about", "-platform", std::string(platform), "-base", std::string(base)});
  if (!code) return code.error();
  if (*code != 0) return TextError{fmt::format("exit status {}", *code)};
  return {};
}

TextResult<void> StartHost(std::string_view base, const std::string& self) {
  auto path = sibling(self, "hvhostd");
  if (!path) return path.error();
  struct stat st {};
  if (stat(path->c_str(), &st) != 0)
    return TextError{fmt::format("hvhostd not found at {}", *path)};
  return startDetached(*path, {"-controld", std::string(base)});
}

}  // namespace hv::hvlauncher
