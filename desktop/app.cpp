#include "desktop/app.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <boost/json/parse.hpp>

#include "desktop/remote/direct_dial.h"
#include "desktop/remote/session_dials.h"
#include "desktop/utility.h"
#include "internal/authkey/authkey.h"
#include "internal/co/coro.h"
#include "internal/hoststate/hoststate.h"
#include "internal/hvlauncher/hvlauncher.h"
#include "internal/launch/launch.h"
#include "internal/localtoken/localtoken.h"
#include "internal/p2p/punch.h"
#include "internal/sys/log.h"
#include "internal/sys/paths.h"
#include "internal/sys/spawn.h"
#include "internal/telemetry/telemetry.h"
#include "internal/version/version.h"

namespace hv::desktop {

namespace json = boost::json;

namespace {
std::string setting(const char* env, const char* built) {
  const char* v = std::getenv(env);
  return v && *v ? v : built;
}
}  // namespace

Settings DefaultSettings() {
  Settings s;
  s.controlBase = setting("HARVELIN_CONTROLD_URL", HV_CONTROLD_URL);
  s.fallbackToken = HV_DESKTOP_FALLBACK_TOKEN;
  s.reflexive = {setting("HARVELIN_REFLEXIVE1", HV_REFLEXIVE1),
                 setting("HARVELIN_REFLEXIVE2", HV_REFLEXIVE2)};
  s.relayHost = setting("HARVELIN_RELAY_HOST", HV_RELAY_HOST);
  s.localFiles.drives = files::DriveMap::FromEnvironment();
  return s;
}

App::App(Settings settings)
    : settings_(std::move(settings)),
      work_(io_.get_executor()),
      net_([this] { io_.run(); }),
      local_({.ex = io_.get_executor(),
              .timings = settings_.timings,
              .token = [this] { return connToken(); },
              .emit = textEvents()}),
      remote_({.ex = io_.get_executor(),
               .timings = settings_.remoteTimings,
               .dial = remoteDial(),
               .emit = textEvents(),
               .coalesce = settings_.timings.coalesce}),
      pins_(settings_.pinsPath),
      files_({.ex = io_.get_executor(),
              .channel = channelEnv(),
              .timings = settings_.filesTimings,
              .pins = &pins_,
              .localHostID = [this] { return LocalHostID(); },
              .emit = [this](const std::string& name, json::value v) { emit(name, std::move(v)); },
              .choose = [this](webwin::FileDialog d) { return chooseFile(std::move(d)); },
              .service = settings_.localFiles}),
      forwards_({.ex = io_.get_executor(), .channel = channelEnv(), .pins = &pins_}) {}

ChannelEnv App::channelEnv() {
  return {.controlBase = settings_.controlBase,
          .accountKey = [] { return authkey::readFile(); },
          .regionRelay = [this] { return regionRelay(); },
          .regionStun = [this] { return regionStunAddr(); },
          .reflexive = settings_.reflexive,
          .defaultRelayHost = settings_.relayHost,
          .tls = settings_.tls,
          .timings = settings_.remoteTimings,
          .direct = settings_.remoteTimings.directBudget,
          .relay = settings_.remoteTimings.relayBudget};
}

std::future<TextResult<std::string>> App::chooseFile(webwin::FileDialog d) {
  if (auto* h = host_.load()) return h->ChooseFile(std::move(d));
  std::promise<TextResult<std::string>> none;
  none.set_value(TextError{"no window for file dialogs"});
  return none.get_future();
}

remote::DialFn App::remoteDial() {
  if (settings_.remoteDial) return settings_.remoteDial;
  return remote::sessionDials({.regionRelay = [this] { return regionRelay(); },
                               .regionStun = [this] { return regionStunAddr(); },
                               .reflexive = settings_.reflexive,
                               .defaultRelayHost = settings_.relayHost,
                               .tls = settings_.tls});
}

App::~App() {
  host_ = nullptr;
  remote_.CloseAll();
  forwards_.StopAll();
  files_.CloseAll();
  work_.reset();
  boost::asio::post(io_, [this] { io_.stop(); });
  net_.join();
}

std::string App::connToken() const {
  if (const char* env = std::getenv("HARVELIN_TOKEN"); env && *env) return env;
  if (auto stored = localtoken::Read(); !stored.empty()) return stored;
  return settings_.fallbackToken;
}

TextResult<json::value> App::ListLocalSessions() {
  return local_.List();
}

TextResult<std::string> App::OpenSession(std::string sid, std::string shell, std::string configJSON,
                                         std::int64_t cols, std::int64_t rows) {
  return local_.Open(std::move(sid), std::move(shell), std::move(configJSON), cols, rows);
}

TextResult<void> App::SendInput(std::string sid, std::string base64) {
  return local_.SendInput(sid, base64);
}

TextResult<void> App::Resize(std::string sid, std::int64_t cols, std::int64_t rows) {
  return local_.Resize(sid, cols, rows);
}

void App::CloseSession(std::string sid) {
  local_.Close(sid);
}

void App::AckOutput(std::string sid, std::int64_t bytes) {
  if (!local_.Ack(sid, bytes)) remote_.Ack(sid, bytes);
}

TextResult<std::string> App::OpenRemoteSession(std::string key, std::string ctlBase,
                                               std::string accountToken, json::object host,
                                               std::string shell, std::int64_t cols,
                                               std::int64_t rows, std::string proxy,
                                               std::string sid, std::string config,
                                               std::string target) {
  auto text = [&](std::string_view k) {
    const json::value* v = host.if_contains(k);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
  };
  remote::HostInfo info{text("hostId"), text("token"), text("pubKey")};
  auto key32 = pins_.resolveHostKey(info.hostId, info.pubKey);
  if (!key32) {
    sys::Log("OpenRemoteSession host={:?}: {}", info.hostId, key32.error().text);
    return key32.error();
  }
  auto clamp = [](std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, 0, 65535));
  };
  return remote_.Open(std::move(key), {.ctlBase = std::move(ctlBase),
                                       .accountToken = std::move(accountToken),
                                       .host = std::move(info),
                                       .shell = std::move(shell),
                                       .proxy = std::move(proxy),
                                       .config = std::move(config),
                                       .target = std::move(target),
                                       .sid = std::move(sid),
                                       .cols = clamp(cols),
                                       .rows = clamp(rows),
                                       .e2ePub = *key32});
}

void App::UseRelayNow(std::string key) {
  remote_.UseRelayNow(key);
}

void App::TryUpgradeP2p(std::string sid) {
  remote_.TryUpgradeP2p(sid);
}

TextResult<void> App::SendRemoteInput(std::string sid, std::string base64) {
  return remote_.SendInput(sid, base64);
}

TextResult<void> App::ResizeRemoteSession(std::string sid, std::int64_t cols, std::int64_t rows) {
  return remote_.Resize(sid, cols, rows);
}

void App::CloseRemoteSession(std::string sid) {
  remote_.Close(sid);
}

bool App::RemoteIsDirect(std::string sid) {
  return remote_.IsDirect(sid);
}

bool App::RemoteIsE2E(std::string sid) {
  return remote_.IsE2E(sid);
}

bool App::ProbeDirectPort(std::string ip, std::int64_t port) {
  auto address = remote::directPortAddress(ip, port);
  if (!address) return false;
  return co::BlockOn(io_.get_executor(), p2p::ProbePort(*address, settings_.remoteTimings.probe));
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
  clipboard_.Start();
}

void App::emit(const std::string& name, json::value value) {
  if (auto* h = host_.load()) h->Emit(name, value);
}

std::function<void(const std::string&, std::string)> App::textEvents() {
  return [this](const std::string& name, std::string value) {
    emit(name, json::value(std::move(value)));
  };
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

void App::Notify(std::string title, std::string body, std::string tag) {
  notifier_.Notify(std::move(title), std::move(body), [this, tag = std::move(tag)] {
    if (auto* h = host_.load()) {
      h->Show();
      h->Emit("notify:click", json::value(tag));
    }
  });
}

std::string App::ClipboardImageFile() {
  return clipboard_.ImageFile();
}

std::string App::BitmapToClipboardFile() {
  return clipboard_.BitmapToFile();
}

std::string App::ClipboardFiles() {
  return clipboard_.Files();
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
  // Input, its end and the acknowledgements of output only queue, in the order of the calls.
  d.AddOrdered("SendInput", [this](S sid, S data) { return SendInput(sid, data); });
  d.AddOrdered("Resize", [this](S sid, I cols, I rows) { return Resize(sid, cols, rows); });
  d.AddOrdered("CloseSession", [this](S sid) { CloseSession(sid); });
  d.AddOrdered("AckOutput", [this](S sid, I bytes) { AckOutput(sid, bytes); });
  d.Add("TrustHostKey", [this](S hostId, S key) { TrustHostKey(hostId, key); });

  // Notifications and clipboard.
  d.Add("Notify", [this](S title, S body, S tag) { Notify(title, body, tag); });
  d.Add("ClipboardImageFile", [this] { return ClipboardImageFile(); });
  d.Add("BitmapToClipboardFile", [this] { return BitmapToClipboardFile(); });
  d.Add("ClipboardFiles", [this] { return ClipboardFiles(); });
  // Remote sessions.
  d.Add("OpenRemoteSession", [this](S key, S ctlBase, S account, json::object host, S shell, I cols,
                                    I rows, S proxy, S sid, S config, S target) {
    return OpenRemoteSession(key, ctlBase, account, std::move(host), shell, cols, rows, proxy, sid,
                             config, target);
  });
  d.Add("UseRelayNow", [this](S key) { UseRelayNow(key); });
  d.Add("TryUpgradeP2p", [this](S sid) { TryUpgradeP2p(sid); });
  d.AddOrdered("SendRemoteInput", [this](S sid, S data) { return SendRemoteInput(sid, data); });
  d.AddOrdered("ResizeRemoteSession",
               [this](S sid, I cols, I rows) { return ResizeRemoteSession(sid, cols, rows); });
  d.AddOrdered("CloseRemoteSession", [this](S sid) { CloseRemoteSession(sid); });
  d.Add("RemoteIsDirect", [this](S sid) { return RemoteIsDirect(sid); });
  d.Add("RemoteIsE2E", [this](S sid) { return RemoteIsE2E(sid); });
  d.Add("ProbeDirectPort", [this](S ip, I port) { return ProbeDirectPort(ip, port); });
  // Files: folder calls and transfers block their call thread; a cancel only queues.
  d.Add("FilesRoots", [this](S host, S sid) { return files_.Roots(host, sid); });
  d.Add("FilesList", [this](S host, S root, S rel) { return files_.List(host, root, rel); });
  d.Add("FilesStat", [this](S host, S root, S rel) { return files_.Stat(host, root, rel); });
  d.Add("FilesMkdir",
        [this](S host, S root, S rel, S name) { return files_.Mkdir(host, root, rel, name); });
  d.Add("FilesDelete", [this](S host, S root, S rel) { return files_.Delete(host, root, rel); });
  d.Add("FilesRename",
        [this](S host, S root, S rel, S name) { return files_.Rename(host, root, rel, name); });
  d.Add("FilesRead", [this](S host, S root, S rel, S mode, S id) -> Text {
    return hostText(files_.Read(host, root, rel, mode, id));
  });
  d.Add("FilesUpload", [this](S host, S root, S rel, S id, S path, bool overwrite) -> Text {
    return hostText(files_.Upload(host, root, rel, id, path, overwrite));
  });
  d.AddOrdered("FilesCancel", [this](S id) { files_.Cancel(id); });
  d.Add("FilesReveal", [this](S path) { files_.Reveal(path); });
  // Port forwards.
  d.Add("StartPortForward", [this](S host, S listen, S target) -> Text {
    return forwards_.Start(host, listen, target);
  });
  d.Add("StopPortForward", [this](S listen) { forwards_.Stop(listen); });
}

}  // namespace hv::desktop
