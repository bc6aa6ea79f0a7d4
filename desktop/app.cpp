#include "desktop/app.h"

#include <unistd.h>

#include <boost/json/parse.hpp>

#include "desktop/remote/session_dials.h"
#include "desktop/utility.h"
#include "internal/authkey/authkey.h"
#include "internal/hoststate/hoststate.h"
#include "internal/hvlauncher/hvlauncher.h"
#include "internal/launch/launch.h"
#include "internal/sys/log.h"
#include "internal/sys/paths.h"
#include "internal/sys/spawn.h"
#include "internal/telemetry/telemetry.h"
#include "internal/version/version.h"

namespace hv::desktop {

namespace json = boost::json;

Settings DefaultSettings() {
  Settings s;
  s.controlBase = HV_CONTROLD_URL;
  s.fallbackToken = HV_DESKTOP_FALLBACK_TOKEN;
  s.reflexive = {HV_REFLEXIVE1, HV_REFLEXIVE2};
  s.relayHost = HV_RELAY_HOST;
  return s;
}

App::App(Settings settings)
    : settings_(std::move(settings)),
      work_(io_.get_executor()),
      net_([this] { io_.run(); }),
      pins_(settings_.pinsPath) {
  dial_ = settings_.remoteDial;
  if (!dial_) {
    dial_ = remote::sessionDials({.regionRelay = [this] { return regionRelay(); },
                                  .regionStun = [this] { return regionStunAddr(); },
                                  .reflexive = settings_.reflexive,
                                  .defaultRelayHost = settings_.relayHost,
                                  .tls = settings_.tls});
  }
}

boost::asio::any_io_executor App::Executor() {
  return io_.get_executor();
}

void App::startup(webwin::Host& host) {
  SetHost(host);
  telemetry::Settings t;
  t.platform = "desktop";
  t.build = version::kBuild;
  t.spillFolder = sys::StateDir();
  t.spillFile = "desktop-telemetry-queue.json";  // the host agent keeps its own queue
  if (!t.spillFolder.empty()) (void)sys::EnsurePrivateDir(t.spillFolder);
  telemetry::Init(io_.get_executor(), std::move(t));
  telemetry::SetDeviceID(DeviceID());
}

void App::emit(const std::string& name, json::value value) {
  if (auto* h = host_.load()) h->Emit(name, value);
}

void App::SetRegion(std::string relayWsURL, std::string stunHostPort) {
  std::lock_guard lock(regionMu_);
  regionRelayWs_ = std::move(relayWsURL);
  regionStun_ = std::move(stunHostPort);
}

std::string App::regionRelay() {
  std::lock_guard lock(regionMu_);
  return regionRelayWs_;
}

std::string App::regionStunAddr() {
  std::lock_guard lock(regionMu_);
  return regionStun_;
}

void App::TrackEvent(std::string name, std::string propsJSON) {
  json::object props;
  if (!propsJSON.empty()) {
    boost::system::error_code ec;
    auto v = json::parse(propsJSON, ec);
    if (!ec && v.is_object()) props = std::move(v.get_object());
  }
  telemetry::Track(name, std::move(props));
}

void App::SetTelemetryUser(std::string id) {
  telemetry::SetUserID(std::move(id));
}

std::string App::Hostname() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) name[0] = 0;
  return displayHostname(name);
}

// The page offers this platform's shells and draws its own window buttons (the window is
// frameless here too).
std::string App::GOOS() {
  return std::string(sys::kOS);
}

bool App::IsVpnActive() {
  return vpnLike(listInterfaces());
}

std::string App::DeviceID() {
  return loadOrMakeDeviceID(sys::StateDir());
}

std::string App::LocalHostID() {
  if (sys::ConfigDir().empty()) return "";
  return hoststate::readHostID(sys::ConfigDir() + "/harvelin/host-id.txt");
}

std::string App::SharedAccountKey() {
  return authkey::readFile();
}

void App::SaveSharedAccountKey(std::string key) {
  authkey::Write(key);
}

TextResult<std::string> App::ListDir(std::string path) {
  auto r = launch::ListDir(path);
  if (!r) return TextError{r.error()};
  return {boost::system::in_place_value, launch::EncodeDirListing(*r)};
}

TextResult<std::string> App::MkDir(std::string parent, std::string name) {
  auto r = launch::Mkdir(parent, name);
  if (!r) return TextError{r.error()};
  return {boost::system::in_place_value, launch::EncodeDirListing(*r)};
}

void App::Log(std::string level, std::string msg) {
  sys::Log("[js/{}] {}", escapeLineBreaks(level), escapeLineBreaks(msg));
}

TextResult<json::value> App::LaunchHvLogin() {
  auto r = hvlauncher::Run();
  if (!r) return r.error();
  return json::value(json::object{{"token", r->key}, {"email", r->email}});
}

TextResult<void> App::ConfirmLogout() {
  return hvlauncher::RunLogout();
}

TextResult<void> App::RelaunchToLogin() {
  return hvlauncher::StartLoginHandoff();
}

TextResult<void> App::ShowAbout() {
  return hvlauncher::ShowAbout("desktop", settings_.controlBase);
}

void App::EnsureHostRunning() {
  if (sys::ProcessRunning(sys::ExeName("hvhostd"))) return;
  if (auto r = hvlauncher::StartHost(settings_.controlBase); r) {
    sys::Log("EnsureHostRunning: started local host (was not running)");
  } else {
    sys::Log("EnsureHostRunning: could not start local host: {}", r.error().text);
  }
}

void App::TrustHostKey(std::string hostId, std::string pubB64) {
  pins_.TrustHostKey(hostId, pubB64);
}

void App::Bind(webwin::Dispatch& d) {
  using S = std::string;
  using I = std::int64_t;
  using Text = TextResult<std::string>;

  d.Add("SetRegion", [this](S relay, S stun) { SetRegion(relay, stun); });
  d.Add("TrackEvent", [this](S name, S props) { TrackEvent(name, props); });
  d.Add("SetTelemetryUser", [this](S id) { SetTelemetryUser(id); });
  d.Add("Hostname", [this] { return Hostname(); });
  d.Add("GOOS", [this] { return GOOS(); });
  d.Add("IsVpnActive", [this] { return IsVpnActive(); });
  d.Add("DeviceID", [this] { return DeviceID(); });
  d.Add("LocalHostID", [this] { return LocalHostID(); });
  d.Add("SharedAccountKey", [this] { return SharedAccountKey(); });
  d.Add("SaveSharedAccountKey", [this](S key) { SaveSharedAccountKey(key); });
  d.Add("ListDir", [this](S path) { return ListDir(path); });
  d.Add("MkDir", [this](S parent, S name) { return MkDir(parent, name); });
  d.Add("Log", [this](S level, S msg) { Log(level, msg); });
  d.Add("LaunchHvLogin", [this] { return LaunchHvLogin(); });
  d.Add("ConfirmLogout", [this] { return ConfirmLogout(); });
  d.Add("RelaunchToLogin", [this] { return RelaunchToLogin(); });
  d.Add("ShowAbout", [this] { return ShowAbout(); });
  d.Add("EnsureHostRunning", [this] { EnsureHostRunning(); });

  d.Add("ListLocalSessions", [this] { return ListLocalSessions(); });
  d.Add("OpenSession", [this](S sid, S shell, S config, I cols, I rows) {
    return OpenSession(sid, shell, config, cols, rows);
  });
  d.Add("SendInput", [this](S sid, S data) { return SendInput(sid, data); });
  d.Add("Resize", [this](S sid, I cols, I rows) { return Resize(sid, cols, rows); });
  d.Add("CloseSession", [this](S sid) { CloseSession(sid); });
  d.Add("TrustHostKey", [this](S hostId, S key) { TrustHostKey(hostId, key); });

  // Notifications and clipboard.
  d.AddUnavailable<void, S, S, S>("Notify");
  d.AddUnavailable<S>("ClipboardImageFile");
  d.AddUnavailable<S>("BitmapToClipboardFile");
  d.AddUnavailable<S>("ClipboardFiles");
  // Remote sessions.
  d.Add("OpenRemoteSession", [this](S key, S ctlBase, S account, json::object host, S shell, I cols,
                                    I rows, S proxy, S sid, S config, S target) {
    return OpenRemoteSession(key, ctlBase, account, std::move(host), shell, cols, rows, proxy, sid,
                             config, target);
  });
  d.Add("UseRelayNow", [this](S key) { UseRelayNow(key); });
  d.Add("TryUpgradeP2p", [this](S sid) { TryUpgradeP2p(sid); });
  d.Add("SendRemoteInput", [this](S sid, S data) { return SendRemoteInput(sid, data); });
  d.Add("ResizeRemoteSession",
        [this](S sid, I cols, I rows) { return ResizeRemoteSession(sid, cols, rows); });
  d.Add("CloseRemoteSession", [this](S sid) { CloseRemoteSession(sid); });
  d.Add("RemoteIsDirect", [this](S sid) { return RemoteIsDirect(sid); });
  d.Add("RemoteIsE2E", [this](S sid) { return RemoteIsE2E(sid); });
  d.Add("ProbeDirectPort", [this](S ip, I port) { return ProbeDirectPort(ip, port); });
  // Files.
  d.AddUnavailable<Text, S, S>("FilesRoots");
  d.AddUnavailable<Text, S, S, S>("FilesList");
  d.AddUnavailable<Text, S, S, S>("FilesStat");
  d.AddUnavailable<Text, S, S, S, S>("FilesMkdir");
  d.AddUnavailable<Text, S, S, S>("FilesDelete");
  d.AddUnavailable<Text, S, S, S, S>("FilesRename");
  d.AddUnavailable<Text, S, S, S, S, S>("FilesRead");
  d.AddUnavailable<Text, S, S, S, S, S, bool>("FilesUpload");
  d.AddUnavailable<void, S>("FilesCancel");
  d.AddUnavailable<void, S>("FilesReveal");
  // Port forwards.
  d.AddUnavailable<Text, S, S, S>("StartPortForward");
  d.AddUnavailable<void, S>("StopPortForward");
}

}  // namespace hv::desktop
