// The host agent's control-service client and the record of its control-service session.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "hostd/control/remoteconfig.h"
#include "internal/net/http_client.h"

namespace hv::hostd {

using sys::TextError;
using sys::TextResult;

// One session in a session report.
struct SessionRec {
  std::string id;
  std::string shell;              // the shell name, or "attach" for a mirrored console
  std::int64_t lastActivity = 0;  // Unix seconds
  std::string foregroundApp;      // left out when empty
  bool ended = false;             // left out when false
};

// What a registration tells the control service besides the name, host id and connect token.
struct HostIdentity {
  bool agentNotify = false;  // the agent hooks point at the notification program
  std::string machineId;     // left out when empty
  std::string pubKey;        // Base64 end-to-end public key; left out when empty
};

struct Registration {
  std::string hostID, relay, agentSecret;
};

// The direct server's port and reachability word sent with heartbeats (both left out at port 0).
struct DirectInfo {
  int port = 0;
  std::string publicness;
};

struct AccountInfo {
  std::string email, userId;
};

// What a refusal of the control service means to the agent. The service words a refused access
// key with "unauthorized" in its error text; this is the one place that reads the words.
enum class Refusal { other, unauthorized };
Refusal refusalOf(std::string_view errorText);

// A JSON client of the control service. It holds no mutable state and serves several tasks at
// once; every call runs on the calling coroutine's executor.
class ControldClient {
 public:
  ControldClient(std::string base, std::string token, net::HttpClient http);

  const std::string& base() const { return base_; }
  const std::string& token() const { return token_; }

  // POST base+path with an already encoded JSON body. The reply (at most 1 MiB) is decoded into
  // `out` whatever the status. Below 400 is success; otherwise the reply's `error` text, or
  // "<path> -> <status>". Transport errors pass through unchanged.
  boost::asio::awaitable<TextResult<void>> post(std::string_view path, std::string_view bearer,
                                                std::string body,
                                                boost::json::value* out = nullptr) const;
  // GET base+path with the client's token; true when the status is 2xx and the body decoded.
  boost::asio::awaitable<bool> getJSON(std::string_view path, boost::json::value* out) const;

  boost::asio::awaitable<TextResult<std::string>> login(std::string_view email,
                                                        std::string_view password) const;
  boost::asio::awaitable<TextResult<Registration>> registerSelf(std::string_view name,
                                                                std::string_view hostID,
                                                                std::string_view connToken,
                                                                const HostIdentity& id) const;
  // Answers the control service's view of whether the signaling connection is up.
  boost::asio::awaitable<TextResult<bool>> heartbeat(std::string_view hostID,
                                                     const std::vector<std::string>& candidates,
                                                     const DirectInfo& direct = {}) const;
  boost::asio::awaitable<TextResult<void>> reportSessions(
      std::string_view hostID, const std::vector<SessionRec>& sessions) const;
  // The signed-in account; empty texts when unknown. Never fails.
  boost::asio::awaitable<AccountInfo> accountIdentity() const;
  // Display names of the host's sessions; empty on any failure.
  boost::asio::awaitable<std::map<std::string, std::string>> sessionNames(
      std::string_view hostID) const;

 private:
  const std::string base_;
  const std::string token_;
  const net::HttpClient http_;
};

// The host agent's control-service session: settings fixed at start, and the state of the
// signed-in agent, private behind one lock. Change callbacks run after the lock is released.
class HostControld {
 public:
  struct Settings {
    std::string base;        // the control service, without a trailing "/"
    std::string listenAddr;  // the front listener as advertised
    std::string token;       // the connect token
    std::string sessiondAddr;
    bool spawnSessiond = false;
  };
  HostControld() = default;
  HostControld(Settings settings, std::string name, std::string status);

  const Settings& settings() const { return settings_; }
  std::string name() const;

  std::pair<std::string, bool> statusLine() const;
  // The one way to change the status; calls the change callback after releasing the lock.
  void setStatus(std::string text, bool isOnline);
  void setNotify(std::function<void()> callback);
  std::chrono::steady_clock::duration onlineUptime() const;

  // The sign-in window: true when this call may open it (none is open and the host is not
  // online); it then counts as open until endLogin.
  bool beginLogin();
  void endLogin();
  bool loggingIn() const;

  // The tray's own sign-out: while it runs, the sign-out window's re-check of the key leaves the
  // rest to the tray, which hands over to the sign-in window before the process ends.
  void setTraySignOut(bool running);
  bool traySignOut() const;

  // The agent of a signed-in account: how to stop it, and what its join learned. startAgent
  // marks a join as started with its agent's cancel function; false (and nothing changes) when
  // one is started already.
  bool startAgent(std::function<void()> cancel);
  // Steps of a join: its configuration, then its registration.
  void setRemoteConfig(std::shared_ptr<HostRemoteConfig> rc);
  void setJoined(std::shared_ptr<const ControldClient> cc, std::string hostID, std::string name);
  struct Joined {
    std::shared_ptr<const ControldClient> cc;  // none before the first registration
    std::string hostID;
  };
  Joined joined() const;
  void setAccount(std::string email);
  bool started() const;
  std::string account() const;
  std::shared_ptr<HostRemoteConfig> remoteConfig() const;
  boost::asio::awaitable<std::map<std::string, std::string>> sessionNames() const;
  // Forgets the account and the agent; returns the agent's cancel function, which the caller
  // calls outside any lock (cancellation handlers run at once and may read this record).
  std::function<void()> leave();
  // Forgets the agent only, so that another join may start (a re-join); the cancel function as
  // for leave.
  std::function<void()> stopAgent();

 private:
  const Settings settings_{};
  mutable std::mutex mu_;
  std::string name_;
  std::string status_;
  bool online_ = false;
  bool loggingIn_ = false;
  bool traySignOut_ = false;
  bool started_ = false;
  std::function<void()> cancelAgent_;
  std::function<void()> notify_;
  std::shared_ptr<const ControldClient> cc_;
  std::string hostID_;
  std::string email_;
  std::chrono::steady_clock::time_point onlineSince_{};  // the zero time while offline
  std::shared_ptr<HostRemoteConfig> rc_;
};

}  // namespace hv::hostd
