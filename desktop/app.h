// The desktop client's backend: the one object whose methods the page calls by name (Bind) and
// which talks back only through the window host's events.
//
// Threads: the page's calls arrive on call threads (several at once) and may block there; daemon
// connections and remote links live on one network thread of the App's own, where every session's
// reader and every remote session's link machine runs; events are queued to the host and never
// wait. `mu_` guards the session tables (local and remote), HostPins its own table, `regionMu_`
// the region texts.
//
// A local session's output, end to end:
//   1. the session's reader (network thread) reads daemon frames from its connection;
//   2. data frames go to the session's coalescer, which sends "term:out:<sid>" events of Base64
//      at 32 KiB or after 8 ms;
//   3. the host queues them and the window's thread hands them to the page in batches.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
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

#include "desktop/host_pins.h"
#include "desktop/remote/link_machine.h"
#include "desktop/remote/timings.h"
#include "internal/p2p/endpoint.h"
#include "internal/sys/errors.h"
#include "internal/webwin/dispatch.h"
#include "internal/webwin/host.h"

namespace hv::desktop {

using sys::TextError;
using sys::TextResult;
using namespace std::chrono_literals;

struct Timings {
  std::chrono::steady_clock::duration dial = 4s;
  // A daemon that accepted but never answers, or stops reading, fails the call instead of
  // holding it for ever.
  std::chrono::steady_clock::duration reply = 10s;
  std::chrono::steady_clock::duration write = 10s;
  std::chrono::milliseconds coalesce = 8ms;
};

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
};

// The build's settings (CMake: HV_CONTROLD_URL, HV_DESKTOP_FALLBACK_TOKEN, HV_REFLEXIVE1,
// HV_REFLEXIVE2, HV_RELAY_HOST).
Settings DefaultSettings();

struct daemonConn;
struct liveSession;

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

  // Host key pins.
  void TrustHostKey(std::string hostId, std::string pubB64);
  HostPins& pins() { return pins_; }

 private:
  void emit(const std::string& name, boost::json::value value);
  std::string connToken() const;
  std::shared_ptr<daemonConn> connFor(const std::string& sid);
  void dropSession(const std::string& sid, const std::shared_ptr<liveSession>& s);
  std::string knownSessionIDs();
  void startReader(std::string id, std::shared_ptr<liveSession> s);
  boost::asio::awaitable<void> readSession(std::string id, std::shared_ptr<liveSession> s);
  TextResult<void> sendFrame(const char* op, const std::string& sid, std::uint8_t type,
                             std::string payload);

  std::shared_ptr<remote::remoteSession> remote(const std::string& key);
  void dropRemote(const std::string& key, const std::shared_ptr<remote::remoteSession>& s);
  remote::SessionEnv remoteEnv();
  void closeRemotes();

  const Settings settings_;
  std::atomic<webwin::Host*> host_{nullptr};
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread net_;

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<liveSession>> sessions_;
  // Under their session ids, and while connecting under the caller's key.
  std::map<std::string, std::shared_ptr<remote::remoteSession>> remotes_;
  remote::DialFn dial_;

  HostPins pins_;

  std::mutex regionMu_;
  std::string regionRelayWs_;
  std::string regionStun_;
};

}  // namespace hv::desktop
