#include "hostd/control/controld.h"

#include <fmt/format.h>

#include <boost/json/parse.hpp>

#include "internal/jsonw/jsonw.h"
#include "internal/sys/paths.h"

namespace hv::hostd {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
namespace http = boost::beast::http;

json::value parseOrNull(std::string_view body, bool* ok = nullptr) {
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (ok) *ok = !ec;
  return ec ? json::value() : v;
}

// A member of a decoded reply, empty / false when absent or of another type.
std::string textOf(const json::value& v, std::string_view key) {
  const auto* obj = v.if_object();
  const auto* f = obj ? obj->if_contains(key) : nullptr;
  return f && f->is_string() ? std::string(f->get_string()) : std::string();
}

bool boolOf(const json::value& v, std::string_view key) {
  const auto* obj = v.if_object();
  const auto* f = obj ? obj->if_contains(key) : nullptr;
  return f && f->is_bool() && f->get_bool();
}

}  // namespace

Refusal refusalOf(std::string_view errorText) {
  return errorText.find("unauthorized") != std::string_view::npos ? Refusal::unauthorized
                                                                  : Refusal::other;
}

ControldClient::ControldClient(std::string base, std::string token, net::HttpClient http)
    : base_(std::move(base)), token_(std::move(token)), http_(std::move(http)) {}

asio::awaitable<TextResult<void>> ControldClient::post(std::string_view path,
                                                       std::string_view bearer, std::string body,
                                                       json::value* out) const {
  net::HttpRequest req{http::verb::post, base_ + std::string(path), {}, std::move(body)};
  req.headers.emplace_back("Content-Type", "application/json");
  if (!bearer.empty()) req.headers.emplace_back("Authorization", "Bearer " + std::string(bearer));
  auto resp = co_await http_.Do(std::move(req), kControlReplyLimit);
  if (!resp) co_return resp.error();
  bool decoded = false;
  json::value reply = parseOrNull(resp->body, &decoded);
  if (out && decoded) *out = reply;
  if (resp->status < 400) co_return TextResult<void>();
  std::string err = textOf(reply, "error");
  if (!err.empty()) co_return TextError{err};
  co_return TextError{fmt::format("{} -> {}", path, resp->status)};
}

asio::awaitable<bool> ControldClient::getJSON(std::string_view path, json::value* out) const {
  net::HttpRequest req{http::verb::get, base_ + std::string(path)};
  req.headers.emplace_back("Authorization", "Bearer " + token_);
  auto resp = co_await http_.Do(std::move(req), kControlReplyLimit);
  if (!resp || resp->status < 200 || resp->status > 299) co_return false;
  bool decoded = false;
  json::value v = parseOrNull(resp->body, &decoded);
  if (decoded && out) *out = std::move(v);
  co_return decoded;
}

asio::awaitable<TextResult<std::string>> ControldClient::login(std::string_view email,
                                                               std::string_view password) const {
  std::string body;
  jsonw::Writer(body).BeginObject().Field("email", email).Field("password", password).EndObject();
  json::value reply;
  auto r = co_await post("/login", "", std::move(body), &reply);
  if (!r) co_return r.error();
  std::string key = textOf(reply, "token");
  if (key.empty()) co_return TextError{textOf(reply, "error")};
  co_return TextResult<std::string>(boost::system::in_place_value, std::move(key));
}

asio::awaitable<TextResult<Registration>> ControldClient::registerSelf(
    std::string_view name, std::string_view hostID, std::string_view connToken,
    const HostIdentity& id) const {
  std::string body;
  jsonw::Writer(body)
      .BeginObject()
      .Field("name", name)
      .Field("connToken", connToken)
      .Field("os", sys::kOS)
      .Field("agentNotify", id.agentNotify)
      .Field("machineId", id.machineId, jsonw::OmitEmpty)
      .Field("pubKey", id.pubKey, jsonw::OmitEmpty)
      .Field("id", hostID, jsonw::OmitEmpty)
      .EndObject();
  json::value reply;
  auto r = co_await post("/hosts", token_, std::move(body), &reply);
  if (!r) co_return r.error();
  Registration reg{textOf(reply, "hostId"), textOf(reply, "relay"), textOf(reply, "agentSecret")};
  if (reg.hostID.empty()) co_return TextError{"register host: " + textOf(reply, "error")};
  co_return reg;
}

asio::awaitable<TextResult<bool>> ControldClient::heartbeat(
    std::string_view hostID, const std::vector<std::string>& candidates,
    const DirectInfo& direct) const {
  std::string body;
  jsonw::Writer w(body);
  w.BeginObject().Field("hostId", hostID);
  if (candidates.empty()) {
    w.Key("candidates").Null();
  } else {
    w.Field("candidates", std::span<const std::string>(candidates));
  }
  if (direct.port > 0) w.Field("directPort", direct.port).Field("directPublic", direct.publicness);
  w.EndObject();
  json::value reply;
  auto r = co_await post("/hosts/heartbeat", token_, std::move(body), &reply);
  if (!r) co_return r.error();
  if (!boolOf(reply, "ok")) co_return TextError{"heartbeat: " + textOf(reply, "error")};
  co_return boolOf(reply, "signaling");
}

asio::awaitable<TextResult<void>> ControldClient::reportSessions(
    std::string_view hostID, const std::vector<SessionRec>& sessions) const {
  std::string body;
  jsonw::Writer w(body);
  w.BeginObject().Field("hostId", hostID).Key("sessions").BeginArray();
  for (const auto& s : sessions) {
    w.BeginObject()
        .Field("id", s.id)
        .Field("shell", s.shell)
        .Field("lastActivity", s.lastActivity)
        .Field("foregroundApp", s.foregroundApp, jsonw::OmitEmpty)
        .Field("ended", s.ended, jsonw::OmitEmpty)
        .EndObject();
  }
  w.EndArray().EndObject();
  json::value reply;
  auto r = co_await post("/hosts/sessions", token_, std::move(body), &reply);
  if (!r) co_return r.error();
  if (!boolOf(reply, "ok")) co_return TextError{"report sessions: " + textOf(reply, "error")};
  co_return TextResult<void>();
}

asio::awaitable<AccountInfo> ControldClient::accountIdentity() const {
  if (token_.empty()) co_return AccountInfo{};
  json::value me;
  const bool gotMe = co_await getJSON("/account/me", &me);
  if (gotMe) {
    AccountInfo info{textOf(me, "email"), textOf(me, "userId")};
    if (!info.userId.empty()) co_return info;
  }
  json::value who;
  co_await getJSON("/account/whoami", &who);
  co_return AccountInfo{textOf(who, "email"), ""};
}

asio::awaitable<std::map<std::string, std::string>> ControldClient::sessionNames(
    std::string_view hostID) const {
  std::map<std::string, std::string> names;
  if (token_.empty()) co_return names;
  net::HttpRequest req{http::verb::get,
                       base_ + "/hosts/sessions/names?hostId=" + net::QueryEscape(hostID)};
  req.headers.emplace_back("Authorization", "Bearer " + token_);
  auto resp = co_await http_.Do(std::move(req), kControlReplyLimit);
  if (!resp) co_return names;
  json::value reply = parseOrNull(resp->body);
  const auto* obj = reply.if_object();
  const auto* list = obj ? obj->if_contains("names") : nullptr;
  if (!list || !list->is_object()) co_return names;
  for (const auto& [sid, name] : list->get_object()) {
    if (!name.is_string()) co_return std::map<std::string, std::string>();
    names.emplace(std::string(sid), std::string(name.get_string()));
  }
  co_return names;
}

HostControld::HostControld(Settings settings, std::string name, std::string status)
    : settings_(std::move(settings)), name_(std::move(name)), status_(std::move(status)) {}

std::string HostControld::name() const {
  std::lock_guard lock(mu_);
  return name_;
}

std::pair<std::string, bool> HostControld::statusLine() const {
  std::lock_guard lock(mu_);
  return {status_, online_};
}

void HostControld::setStatus(std::string text, bool isOnline) {
  std::function<void()> callback;
  {
    std::lock_guard lock(mu_);
    if (isOnline && !online_) onlineSince_ = std::chrono::steady_clock::now();
    if (!isOnline) onlineSince_ = {};
    status_ = std::move(text);
    online_ = isOnline;
    callback = notify_;
  }
  if (callback) callback();
}

void HostControld::setNotify(std::function<void()> callback) {
  std::lock_guard lock(mu_);
  notify_ = std::move(callback);
}

std::chrono::steady_clock::duration HostControld::onlineUptime() const {
  std::lock_guard lock(mu_);
  if (onlineSince_ == std::chrono::steady_clock::time_point{}) return {};
  return std::chrono::steady_clock::now() - onlineSince_;
}

bool HostControld::beginLogin() {
  std::lock_guard lock(mu_);
  if (loggingIn_ || online_) return false;
  loggingIn_ = true;
  return true;
}

void HostControld::endLogin() {
  std::lock_guard lock(mu_);
  loggingIn_ = false;
}

bool HostControld::loggingIn() const {
  std::lock_guard lock(mu_);
  return loggingIn_;
}

void HostControld::setTraySignOut(bool running) {
  std::lock_guard lock(mu_);
  traySignOut_ = running;
}

bool HostControld::traySignOut() const {
  std::lock_guard lock(mu_);
  return traySignOut_;
}

bool HostControld::startAgent(std::function<void()> cancel) {
  std::lock_guard lock(mu_);
  if (started_) return false;
  started_ = true;
  cancelAgent_ = std::move(cancel);
  return true;
}

void HostControld::setRemoteConfig(std::shared_ptr<HostRemoteConfig> rc) {
  std::lock_guard lock(mu_);
  rc_ = std::move(rc);
}

void HostControld::setJoined(std::shared_ptr<const ControldClient> cc, std::string hostID,
                             std::string name) {
  std::lock_guard lock(mu_);
  cc_ = std::move(cc);
  hostID_ = std::move(hostID);
  name_ = std::move(name);
}

HostControld::Joined HostControld::joined() const {
  std::lock_guard lock(mu_);
  return {cc_, hostID_};
}

void HostControld::setAccount(std::string email) {
  std::function<void()> callback;
  {
    std::lock_guard lock(mu_);
    email_ = std::move(email);
    callback = notify_;
  }
  if (callback) callback();
}

bool HostControld::started() const {
  std::lock_guard lock(mu_);
  return started_;
}

std::string HostControld::account() const {
  std::lock_guard lock(mu_);
  return email_;
}

std::shared_ptr<HostRemoteConfig> HostControld::remoteConfig() const {
  std::lock_guard lock(mu_);
  return rc_;
}

asio::awaitable<std::map<std::string, std::string>> HostControld::sessionNames() const {
  std::shared_ptr<const ControldClient> client;
  std::string id;
  {
    std::lock_guard lock(mu_);
    client = cc_;
    id = hostID_;
  }
  if (!client) co_return std::map<std::string, std::string>();
  co_return co_await client->sessionNames(id);
}

std::function<void()> HostControld::leave() {
  std::lock_guard lock(mu_);
  started_ = false;
  online_ = false;
  email_.clear();
  return std::exchange(cancelAgent_, nullptr);
}

std::function<void()> HostControld::stopAgent() {
  std::lock_guard lock(mu_);
  started_ = false;
  return std::exchange(cancelAgent_, nullptr);
}

}  // namespace hv::hostd
