// A fake control service: the HTTP routes the host agent calls, with accounts, registered hosts,
// session reports, session names and the remote configuration kept in memory (and what a control
// service keeps across its restarts also in a file, with Persist), and the hosts' signaling
// WebSocket (Signaling()). A request whose bearer key is missing or not accepted gets
// 401 {"error":"unauthorized"}. Every route can also be scripted through Http() (status, body,
// delay, drop) and every request is recorded there.
//
// Routes besides the host's own calls:
//  - GET /signal/host?hostId=H (WebSocket): the host's signaling socket; the bearer key must own H
//    (401 {"error":"unauthorized"}, 404 {"error":"unknown host"} otherwise). Heartbeat replies say
//    `signaling` true while one of H's sockets is open, unless forced (ForceSignaling).
//  - POST /signal/connect {"hostId":H,"offer":{"candidates":[...]}} with the bearer key that owns
//    H, as a client asks for a direct link: the candidates go to H's newest signaling socket as
//    the request "offer" {"candidates":[...]}, and the host's answer payload comes back as
//    200 {"answer":{"candidates":[...]}}. Without a socket for H: 404 {"error":"host offline"};
//    no answer within 20 s: 504 {"error":"host did not answer"}.
//  - GET /signin.html?cb=http://127.0.0.1:P/cb&state=S (the web site's sign-in page): a page
//    showing the test account with the link "Continue as <e-mail>" (id "continue") to
//    cb?state=S&token=<its key>&email=<e-mail>; a key revoked by /logout is replaced by a new one.
//  - POST /logout with the bearer key: the key is revoked, {"ok":true}.
//  - The web page's routes (fake_page.cpp): GET /hosts (the registered hosts of the key's account
//    with their reported sessions, online while a signaling socket is open, then the hosts given
//    by SetPageHosts), DELETE /hosts?id=, POST /hosts/name, /hosts/color, /hosts/sessions/name,
//    /color, /vibebar and /kill (sent to the host as "kill"), /hosts/agent-notify, /hosts/fs/list,
//    /hosts/fs/mkdir, /hosts/console-list and /hosts/console-preview (asked of the host over
//    signaling; for page hosts an empty listing), GET and POST /account/commands, /feedback
//    (GET, POST, /unread, /read), GET /accesskeys and POST /accesskeys/revoke.
//  - With EnableAdmin, POST /__fake/* scripts the service for the page's tests (see fake_page.cpp).
//  - POST /notify-push {"agent","event","hostId","session"} with a registered host's connect token
//    as bearer: recorded (Pushes()), {"ok":true}.
//  - POST /hosts/name {"hostId","name"} with the bearer key that owns the host: the host's name
//    becomes the trimmed name, {"ok":true}; an empty name gives {"ok":false,"error":"name
//    required"}, an unknown host 404 {"ok":false,"error":"unknown host"}, a refusal set by
//    RefuseRenames
//    {"ok":false,"error":<its text>}.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "tests/fakes/controld/fake_http.h"
#include "tests/fakes/controld/fake_signaling.h"

namespace hv::fakes {

inline constexpr const char* kTestEmail = "user@example.com";
inline constexpr const char* kTestPassword = "correct horse";
inline constexpr const char* kTestKey = "ak-test-0123456789";
inline constexpr const char* kTestUserID = "u-1001";

class FakeControld {
 public:
  struct Account {
    std::string email, password, key, userId;
  };
  struct Host {
    std::string id, ownerKey, name, connToken, os, machineId, pubKey, agentSecret;
    bool agentNotify = false;
    std::string color;
    boost::json::value lastHeartbeat;  // the last heartbeat body
    boost::json::value sessions;       // the last reported `sessions` list
  };

  // Starts serving with one account (kTestEmail, kTestPassword, kTestKey, kTestUserID).
  explicit FakeControld(FakeHttpServer::Options options = {});

  std::string URL() const { return http_.URL(); }
  FakeHttpServer& Http() { return http_; }
  FakeSignaling& Signaling() { return *signaling_; }

  void AddAccount(Account account);
  // The key is no longer accepted (as after a sign-out elsewhere).
  void RevokeKey(const std::string& key);
  // The relay URL handed out at registration ("" by default: no relay).
  void SetRelay(std::string url);
  // Forces the `signaling` flag of heartbeat replies; nullopt: report whether a signaling
  // connection of the host is up.
  void ForceSignaling(std::optional<bool> up);
  void SetSessionName(const std::string& hostID, const std::string& sessionId, std::string name);
  // Every later rename is refused with `error` ("": accepted again).
  void RefuseRenames(std::string error);
  // How many rename requests arrived.
  int RenameRequests() const;

  // Remote configuration: every change raises the version, which also names the ETag.
  void SetConfigParam(const std::string& name, const std::string& type, boost::json::value value);
  void RemoveConfigParam(const std::string& name);
  std::int64_t ConfigVersion() const;
  std::string ConfigETag() const;

  // Registers a host of the account with `ownerKey` directly, as POST /hosts would; its id.
  std::string AddHost(const std::string& name, const std::string& connToken,
                      const std::string& ownerKey = kTestKey);

  std::optional<Host> FindHost(const std::string& id) const;
  std::vector<Host> Hosts() const;

  // Hosts shown by GET /hosts to every account besides the registered ones, as the page reads
  // them (a JSON array of host objects).
  void SetPageHosts(boost::json::value hosts);
  // Serves the /__fake/* admin routes.
  void EnableAdmin();
  // Keeps in the file at `path` what a control service keeps across its restarts: the accounts
  // and their keys, the registered hosts (names, colours, keys, agent notifications), session
  // names, colours and key bars, the command hubs and the feedback. Read now when the file
  // exists; written again whenever a request changed it. Error: the file's text cannot be read.
  std::optional<std::string> Persist(const std::string& path);

  struct Push {
    std::string bearer;
    std::string body;  // as sent
  };
  std::vector<Push> Pushes() const;

 private:
  Reply handle(const Request& req);
  const Account* accountFor(const Request& req) const;
  Reply login(const Request& req);
  Reply registerHost(const Request& req, const Account& acct);
  Reply heartbeat(const Request& req, const Account& acct);
  Reply sessions(const Request& req, const Account& acct);
  Reply sessionNames(const Request& req, const Account& acct);
  Reply renameHost(const Request& req, const Account& acct);
  Reply config(const Request& req);
  Reply signinPage(const Request& req);
  Reply notifyPush(const Request& req);
  std::optional<Reply> admitSignaling(const Request& req);
  std::optional<Reply> pageRoute(const Request& req, const Account* acct);
  Reply listHosts(const Account& acct);
  Reply adminRoute(const Request& req);
  void routeHostCalls();
  boost::asio::awaitable<Reply> hostCall(Request req);
  boost::asio::awaitable<Reply> signalConnect(Request req);
  // With Persist: the kept state into its file when it changed. Under mu_.
  void save();

  mutable std::mutex mu_;
  std::vector<Account> accounts_;
  std::map<std::string, Host> hosts_;
  std::map<std::string, std::map<std::string, std::string>> names_;
  std::string relay_;
  std::optional<bool> signalingForced_;
  boost::json::object params_;
  std::int64_t version_ = 1;
  int nextHost_ = 1;
  std::string renameRefusal_;
  int renames_ = 0;
  int reissued_ = 0;
  std::vector<Push> pushes_;
  struct SessionExtras {
    std::string color;
    int vibeBar = 0;
  };
  std::map<std::string, std::map<std::string, SessionExtras>> sessionExtras_;  // host, session
  boost::json::array pageHosts_;
  boost::json::value commands_;
  boost::json::array feedback_;
  std::int64_t unread_ = 0;
  boost::json::value accessKeys_;  // null: one key, the caller's
  std::vector<std::string> revoked_;
  bool admin_ = false;
  std::string statePath_;                     // Persist's file, "" without
  std::string saved_;                         // what it holds
  std::unique_ptr<FakeSignaling> signaling_;  // made once http_ is
  FakeHttpServer http_;  // last: it serves until destroyed, using the state above
};

}  // namespace hv::fakes
