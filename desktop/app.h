// The desktop client's backend: the one object whose methods the page calls by name (Bind) and
// which talks back only through the window host's events.
//
// Threads: the page's calls arrive on call threads (several at once) and may block there, but
// input and acknowledgements run in call order on the receiving thread and only queue; daemon
// connections and remote links live on one network thread of the App's own, where every session's
// reader and every remote session's link machine runs; events are queued to the host and never
// wait. LocalSessions, RemoteSessions, HostPins, Files and PortForwards guard their own tables,
// `regionMu_` the region texts.
//
// Local sessions live in LocalSessions (desktop/local/), remote ones in their link machines
// (desktop/remote/); their headers tell each data path end to end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/json/value.hpp>

#include "desktop/clipboard/clipboard.h"
#include "desktop/files/files.h"
#include "desktop/forward/forwards.h"
#include "desktop/host_pins.h"
#include "desktop/local/local_sessions.h"
#include "desktop/notify/notifier.h"
#include "desktop/remote/remote_sessions.h"
#include "desktop/remote/timings.h"
#include "desktop/timings.h"
#include "internal/p2p/endpoint.h"
#include "internal/sys/errors.h"
#include "internal/webwin/dispatch.h"
#include "internal/webwin/host.h"

namespace hv::desktop {

using sys::TextError;
using sys::TextResult;
using namespace std::chrono_literals;

struct Settings {
  std::string controlBase;    // the control service's base URL
  std::string fallbackToken;  // the connect token when neither the environment nor the file has one
  std::string pinsPath = hostPinsPath();
  Timings timings;

  // Remote sessions.
  remote::Timings remoteTimings;
  p2p::ReflexiveServers reflexive;  // used when no region names a reflexive server
  std::string relayHost;            // used on port 443 when no region names a relay
  // Trust for the relay and the control service (null: the system's trust store).
  std::shared_ptr<boost::asio::ssl::context> tls;
  remote::DialFn remoteDial;  // empty: the real direct and relay dials

  // Files and forwards.
  FilesTimings filesTimings;
  files::Options localFiles;  // this PC's file service

  Notifier::Options notify;  // desktop notifications
};

// The build's settings (CMake: HV_CONTROLD_URL, HV_DESKTOP_FALLBACK_TOKEN, HV_REFLEXIVE1,
// HV_REFLEXIVE2, HV_RELAY_HOST), each deployment address overridden by its environment variable
// when set: HARVELIN_CONTROLD_URL, HARVELIN_REFLEXIVE1, HARVELIN_REFLEXIVE2, HARVELIN_RELAY_HOST.
// This PC's drives come from HARVELIN_DRIVES, as for every file service of this PC.
Settings DefaultSettings();

class App {
 public:
  explicit App(Settings settings);
  // Closes every daemon connection and stops the network thread.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Registers every method of the page's contract (methods of later parts answer "not
  // available").
  void Bind(webwin::Dispatch& d);
  // The window (or its stand-in) exists: events go to `host` from now on; telemetry starts and
  // learns the device id.
  void startup(webwin::Host& host);
  // Only the first part of startup: events go to `host` (tests).
  void SetHost(webwin::Host& host) { host_ = &host; }
  // The network thread's executor (the harness serves the page on it).
  boost::asio::any_io_executor Executor();

  // Region, telemetry and facts about this computer.
  void SetRegion(std::string relayWsURL, std::string stunHostPort);
  std::string regionRelay();
  std::string regionStunAddr();
  void TrackEvent(std::string name, std::string propsJSON);
  void SetTelemetryUser(std::string id);
  std::string Hostname();
  std::string GOOS();
  bool IsVpnActive();
  std::string DeviceID();
  std::string LocalHostID();
  std::string SharedAccountKey();
  void SaveSharedAccountKey(std::string key);
  TextResult<std::string> ListDir(std::string path);
  TextResult<std::string> MkDir(std::string parent, std::string name);
  void Log(std::string level, std::string msg);

  // The sibling programs.
  TextResult<boost::json::value> LaunchHvLogin();
  TextResult<void> ConfirmLogout();
  TextResult<void> RelaunchToLogin();
  TextResult<void> ShowAbout();
  void EnsureHostRunning();

  // Local sessions in the session daemon.
  TextResult<boost::json::value> ListLocalSessions();
  TextResult<std::string> OpenSession(std::string sid, std::string shell, std::string configJSON,
                                      std::int64_t cols, std::int64_t rows);
  TextResult<void> SendInput(std::string sid, std::string base64);
  TextResult<void> Resize(std::string sid, std::int64_t cols, std::int64_t rows);
  void CloseSession(std::string sid);
  // The page's emulator has parsed `bytes` more of the session's output (local or remote).
  void AckOutput(std::string sid, std::int64_t bytes);

  // Remote sessions: their link machines.
  TextResult<std::string> OpenRemoteSession(std::string key, std::string ctlBase,
                                            std::string accountToken, boost::json::object host,
                                            std::string shell, std::int64_t cols, std::int64_t rows,
                                            std::string proxy, std::string sid, std::string config,
                                            std::string target);
  void UseRelayNow(std::string key);
  void TryUpgradeP2p(std::string sid);
  TextResult<void> SendRemoteInput(std::string sid, std::string base64);
  TextResult<void> ResizeRemoteSession(std::string sid, std::int64_t cols, std::int64_t rows);
  void CloseRemoteSession(std::string sid);
  bool RemoteIsDirect(std::string sid);
  bool RemoteIsE2E(std::string sid);
  bool ProbeDirectPort(std::string ip, std::int64_t port);

  // Notifications (a click shows the window and sends "notify:click" with the tag) and the
  // clipboard's images and files.
  void Notify(std::string title, std::string body, std::string tag);
  std::string ClipboardImageFile();
  std::string BitmapToClipboardFile();
  std::string ClipboardFiles();

  // Host key pins.
  void TrustHostKey(std::string hostId, std::string pubB64);
  HostPins& pins() { return pins_; }

  // Files of this PC and of remote hosts, and port forwards (desktop/files, desktop/forward).
  Files& files() { return files_; }
  PortForwards& forwards() { return forwards_; }

 private:
  void emit(const std::string& name, boost::json::value value);
  // `emit` for events whose value is a text.
  std::function<void(const std::string&, std::string)> textEvents();
  std::string connToken() const;

  remote::DialFn remoteDial();
  ChannelEnv channelEnv();
  std::future<TextResult<std::string>> chooseFile(webwin::FileDialog d);

  const Settings settings_;
  std::atomic<webwin::Host*> host_{nullptr};
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread net_;

  LocalSessions local_;
  remote::RemoteSessions remote_;

  HostPins pins_;
  Files files_;
  PortForwards forwards_;

  std::mutex regionMu_;
  std::string regionRelayWs_;
  std::string regionStun_;

  Clipboard clipboard_{[this](std::function<void()> job) {
    auto* h = host_.load();
    return h && h->OnWindowThread(std::move(job));
  }};
  Notifier notifier_{settings_.notify};
};

}  // namespace hv::desktop
