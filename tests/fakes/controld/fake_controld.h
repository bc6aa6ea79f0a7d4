// A fake control service: the HTTP routes the host agent calls, with accounts, registered hosts,
// session reports, session names and the remote configuration kept in memory. A request whose
// bearer key is missing or not accepted gets 401 {"error":"unauthorized"}. Every route can also be
// scripted through Http() (status, body, delay, drop) and every request is recorded there.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "tests/fakes/controld/fake_http.h"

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
    boost::json::value lastHeartbeat;  // the last heartbeat body
    boost::json::value sessions;       // the last reported `sessions` list
  };

  // Starts serving with one account (kTestEmail, kTestPassword, kTestKey, kTestUserID).
  explicit FakeControld(FakeHttpServer::Options options = {});

  std::string URL() const { return http_.URL(); }
  FakeHttpServer& Http() { return http_; }

  void AddAccount(Account account);
  // The key is no longer accepted (as after a sign-out elsewhere).
  void RevokeKey(const std::string& key);
  // The relay URL handed out at registration ("" by default: no relay).
  void SetRelay(std::string url);
  // Forces the `signaling` flag of heartbeat replies; nullopt: report whether a signaling
  // connection of the host is up (none can be yet).
  void ForceSignaling(std::optional<bool> up);
  void SetSessionName(const std::string& hostID, const std::string& sessionId, std::string name);

  // Remote configuration: every change raises the version, which also names the ETag.
  void SetConfigParam(const std::string& name, const std::string& type, boost::json::value value);
  void RemoveConfigParam(const std::string& name);
  std::int64_t ConfigVersion() const;
  std::string ConfigETag() const;

  std::optional<Host> FindHost(const std::string& id) const;
  std::vector<Host> Hosts() const;

 private:
  Reply handle(const Request& req);
  const Account* accountFor(const Request& req) const;
  Reply login(const Request& req);
  Reply registerHost(const Request& req, const Account& acct);
  Reply heartbeat(const Request& req, const Account& acct);
  Reply sessions(const Request& req, const Account& acct);
  Reply sessionNames(const Request& req, const Account& acct);
  Reply config(const Request& req);

  mutable std::mutex mu_;
  std::vector<Account> accounts_;
  std::map<std::string, Host> hosts_;
  std::map<std::string, std::map<std::string, std::string>> names_;
  std::string relay_;
  std::optional<bool> signaling_;
  boost::json::object params_;
  std::int64_t version_ = 1;
  int nextHost_ = 1;
  FakeHttpServer http_;  // last: it serves until destroyed, using the state above
};

}  // namespace hv::fakes
