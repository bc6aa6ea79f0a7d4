#include "hvupdate/update_app.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include <boost/json/parse.hpp>

#include "internal/authkey/authkey.h"
#include "internal/co/coro.h"
#include "internal/jsonw/jsonw.h"
#include "internal/net/http_client.h"
#include "internal/net/query.h"
#include "internal/selfupdate/installer.h"
#include "internal/sys/file.h"
#include "internal/sys/log.h"
#include "internal/sys/paths.h"
#include "internal/sys/spawn.h"
#include "internal/version/version.h"
#include "internal/webwin/open_url.h"

namespace hv::hvupdate {

namespace json = boost::json;

namespace {

constexpr std::size_t kConfigLimit = 1 << 20;
constexpr std::size_t kVersionOutputLimit = 4096;
constexpr const char* kModules[] = {"hvdesk",  "hvhostd",  "hvsession",
                                    "hvlogin", "hvupdate", "hvnotify"};
constexpr const char* kAptCommand = "apt-get update && apt-get install -y --only-upgrade harvelin";

bool isWebAddress(std::string_view url) {
  std::string head(url.substr(0, 8));
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return head.starts_with("http://") || head.starts_with("https://");
}

// Runs `path --hvversion` in a process group of its own and reads its standard output until it
// ends or `limit` passes; the group is killed and the child reaped either way.
std::string probeModuleVersion(const std::string& dir, std::string_view module,
                               std::chrono::milliseconds limit) {
  const std::string path = dir + "/" + sys::ExeName(module);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return "";
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "";
  sys::SpawnOptions so;
  so.outputFd = fds[1];
  so.newSession = true;
  auto pid = sys::Spawn(path, {"--hvversion"}, so);
  close(fds[1]);
  if (!pid) {
    close(fds[0]);
    return "";
  }
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buf[1024];
    ssize_t got = read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
    if (out.size() > kVersionOutputLimit) break;
  }
  close(fds[0]);
  // The child leads its own group: anything it left running goes with it.
  kill(-*pid, SIGKILL);
  (void)sys::Wait(*pid);
  return VersionFrom(module, sys::TrimSpace(out));
}

}  // namespace

std::int64_t RcMap::Int(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return 0;
  const json::value& v = it->second;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64())
    return v.get_uint64() > std::uint64_t(kMax) ? kMax : std::int64_t(v.get_uint64());
  if (!v.is_double()) return 0;
  double d = v.get_double();
  if (std::isnan(d)) return 0;
  // Beyond 64 bits the conversion would be undefined: clamp.
  if (d >= 9223372036854775807.0) return kMax;
  if (d <= -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(d);
}

std::string RcMap::Str(std::string_view key) const {
  auto it = values_.find(key);
  return it != values_.end() && it->second.is_string() ? std::string(it->second.get_string())
                                                       : std::string();
}

bool RcMap::Bool(std::string_view key) const {
  auto it = values_.find(key);
  return it != values_.end() && it->second.is_bool() && it->second.get_bool();
}

RcMap ParseConfig(std::string_view body) {
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  const json::object* root = ec ? nullptr : v.if_object();
  const json::value* params = root ? root->if_contains("params") : nullptr;
  if (!params || !params->is_object()) return {};
  std::map<std::string, json::value, std::less<>> values;
  for (const auto& [key, param] : params->get_object()) {
    const json::object* p = param.if_object();
    if (const json::value* value = p ? p->if_contains("value") : nullptr) {
      values.emplace(std::string(key), *value);
    }
  }
  return RcMap(std::move(values));
}

std::string InfoJSON(const selfupdate::Decision& d, bool packageManaged) {
  std::string out;
  jsonw::Writer w(out);
  w.BeginObject()
      .Field("block", d.Block())
      .Field("build", std::int64_t{version::kBuild})
      .Field("hard", d.Level > 2)
      .Field("installerSha", std::string_view(d.SHA256))
      .Field("installerUrl", std::string_view(d.InstallerURL))
      .Field("latestBuild", d.Latest)
      .Field("latestVersion", std::string_view(d.Version))
      .Field("level", d.Level)
      .Field("notes", std::string_view(d.Notes))
      .Field("packageManaged", packageManaged)
      .Field("soft", d.Level > 0 && d.Level < 3)
      .Field("strong", d.Strong())
      .Field("url", std::string_view(d.UpdateURL))
      .Field("weak", d.Weak())
      .EndObject();
  return out;
}

std::string VersionFrom(std::string_view module, std::string_view output) {
  std::size_t blank = output.find(' ');
  if (blank == 0 || blank == std::string_view::npos) return "";
  if (output.substr(0, blank) != module) return "";
  return std::string(output.substr(blank + 1));
}

UpdateApp::UpdateApp(Options options, boost::asio::any_io_executor ex)
    : o_(std::move(options)), ex_(std::move(ex)) {
  if (!o_.openBrowser) o_.openBrowser = webwin::OpenInBrowser;
  if (o_.self.empty()) o_.self = sys::SelfExe();
}

UpdateApp::~UpdateApp() {
  std::lock_guard lock(mu_);
  for (auto& t : workers_) t.join();
}

void UpdateApp::Bind(webwin::Dispatch& d) {
  d.Add("GOOS", [this] { return GOOS(); });
  d.Add("Mode", [this] { return Mode(); });
  d.Add("Build", [this] { return json::value(Build()); });
  d.Add("Info", [this] { return Info(); });
  d.Add("CheckUpdate", [this] { return Info(); });
  d.Add("ModuleVersions", [this] { return ModuleVersions(); });
  d.Add("OpenUpdate", [this](std::string url) { OpenUpdate(url); });
  d.Add("Download", [this](std::string url) { Download(url); });
  d.Add("PkgUpdate", [this] { PkgUpdate(); });
  d.Add("Resize", [this](std::int64_t h) { Resize(h); });
  d.Add("Close", [this] { Close(); });
}

void UpdateApp::startup(webwin::Host& host) {
  host_ = &host;
}

std::string UpdateApp::GOOS() const {
  return std::string(sys::kOS);
}

std::string UpdateApp::Mode() const {
  return o_.mode == "wall" ? "wall" : "about";
}

std::int64_t UpdateApp::Build() const {
  return version::kBuild;
}

RcMap UpdateApp::fetch() const {
  std::string base = o_.base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  net::HttpRequest req;
  req.url = fmt::format("{}/config?build={}&os={}&platform={}", base, version::kBuild,
                        net::QueryEscape(sys::kOS), net::QueryEscape(o_.platform));
  if (std::string key = authkey::readFile(); !key.empty()) {
    req.headers.emplace_back("Authorization", "Bearer " + key);
  }
  auto r = co::BlockOn(ex_, net::HttpClient(o_.timings.config).Do(std::move(req), kConfigLimit));
  if (!r || r->truncated) return {};
  return ParseConfig(r->body);
}

std::string UpdateApp::Info() const {
  RcMap rc = fetch();
  return InfoJSON(selfupdate::Plan(rc, version::kBuild), selfupdate::PackageManaged(o_.self));
}

std::string UpdateApp::ModuleVersions() const {
  const std::string dir = o_.self.substr(0, o_.self.rfind('/'));
  constexpr std::size_t n = std::size(kModules);
  std::vector<std::string> versions(n);
  std::vector<std::thread> probes;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::string_view(kModules[i]) == "hvupdate") {
      versions[i] = fmt::format("{} ({})", version::kVersion, version::kBuild);
      continue;
    }
    probes.emplace_back(
        [&, i] { versions[i] = probeModuleVersion(dir, kModules[i], o_.timings.probe); });
  }
  for (auto& t : probes) t.join();
  std::string out;
  jsonw::Writer w(out);
  w.BeginArray();
  for (std::size_t i = 0; i < n; ++i) {
    w.BeginObject()
        .Field("module", kModules[i])
        .Field("version", std::string_view(versions[i]))
        .EndObject();
  }
  w.EndArray();
  return out;
}

void UpdateApp::OpenUpdate(const std::string& url) {
  std::string u(sys::TrimSpace(url));
  if (!u.empty() && isWebAddress(u)) return o_.openBrowser(u);
  if (!u.empty()) sys::Log("update address is not a web address: the download page opens");
  o_.openBrowser(o_.site + "/#download");
}

void UpdateApp::Download(const std::string& url) {
  std::lock_guard lock(mu_);
  workers_.emplace_back([this, url] { runDownload(url); });
}

void UpdateApp::PkgUpdate() {
  std::lock_guard lock(mu_);
  workers_.emplace_back([this] { runPkgUpdate(); });
}

void UpdateApp::Resize(std::int64_t height) {
  int h = static_cast<int>(std::clamp<std::int64_t>(height, 220, 900));
  if (o_.resize) o_.resize(h);
}

void UpdateApp::Close() {
  if (o_.quit) return o_.quit();
  if (host_) host_->Quit();
}

void UpdateApp::emit(std::string_view name, const json::value& v) {
  if (o_.emit) return o_.emit(name, v);
  if (host_) host_->Emit(name, v);
}

void UpdateApp::quitLater() {
  std::this_thread::sleep_for(o_.timings.quit);
  Close();
}

void UpdateApp::runDownload(const std::string& url) {
  RcMap rc = fetch();
  selfupdate::Decision d = selfupdate::Plan(rc, version::kBuild);
  if (d.SHA256.empty()) {
    // An installer nobody can check is not run: the person gets the download page.
    OpenUpdate(d.UpdateURL);
  }
  auto path = co::BlockOn(
      ex_, selfupdate::Download(url, d.SHA256, [this](int pct) { emit("dl:progress", pct); }));
  if (!path) return emit("dl:error", json::string(path.error().text));
  if (auto started = selfupdate::Launch(*path, "both", false); !started) {
    return emit("dl:error", json::string(started.error().text));
  }
  emit("dl:done", json::string(*path));
  quitLater();
}

void UpdateApp::runPkgUpdate() {
  emit("dl:progress", 40);
  int code = -1;
  if (std::string pkexec = sys::LookPath("pkexec"); !pkexec.empty()) {
    auto r = sys::SpawnAndWait(pkexec, {"sh", "-c", kAptCommand});
    code = r ? *r : -1;
  }
  if (code == 0) {
    emit("dl:progress", 100);
    emit("dl:done", json::string());
    return quitLater();
  }
  if (launchAptTerminal()) {
    emit("dl:error", json::string("Opened a terminal to finish the update — enter your password "
                                  "there, then reopen Harvelin."));
  } else {
    emit("dl:error", json::string("Couldn't get administrator access automatically.\nRun this in a "
                                  "terminal:\n    sudo apt install --only-upgrade harvelin"));
  }
}

bool launchAptTerminal() {
  auto dir = sys::PrivateTempDir();
  if (!dir) return false;
  std::string path = *dir + "/harvelin-update-XXXXXX.sh";
  int fd = mkstemps(path.data(), 3);
  if (fd < 0) return false;
  const std::string script =
      "#!/bin/sh\n"
      "echo 'Updating Harvelin — enter your password if prompted...'\n"
      "sudo apt-get update && sudo apt-get install -y --only-upgrade harvelin\n"
      "echo\n"
      "echo 'Done. You can close this window.'\n"
      "read _\n";
  bool ok = write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
  ok = fchmod(fd, 0755) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (!ok) {
    unlink(path.c_str());
    return false;
  }
  const std::pair<const char*, const char*> terminals[] = {{"x-terminal-emulator", "-e"},
                                                           {"gnome-terminal", "--"},
                                                           {"konsole", "-e"},
                                                           {"xfce4-terminal", "-e"},
                                                           {"mate-terminal", "-e"},
                                                           {"tilix", "-e"},
                                                           {"xterm", "-e"}};
  for (const auto& [name, flag] : terminals) {
    std::string program = sys::LookPath(name);
    if (program.empty()) continue;
    sys::SpawnOptions so;
    so.detached = true;
    if (sys::Spawn(program, {flag, path}, so)) return true;
  }
  unlink(path.c_str());
  return false;
}

}  // namespace hv::hvupdate
