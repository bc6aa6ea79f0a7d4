#include "tests/fakes/controld/fake_controld.h"

#include <fmt/format.h>

#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>

#include "internal/net/query.h"

namespace hv::fakes {

namespace json = boost::json;

namespace {

Reply jsonReply(int status, const json::value& v) {
  return Reply::Json(status, json::serialize(v));
}

Reply unauthorized() {
  return Reply::Json(401, R"({"error":"unauthorized"})");
}

std::string str(const json::value& v, std::string_view key) {
  const auto* obj = v.if_object();
  if (!obj) return {};
  const auto* f = obj->if_contains(key);
  return f && f->is_string() ? std::string(f->get_string()) : std::string();
}

}  // namespace

FakeControld::FakeControld(FakeHttpServer::Options options)
    : accounts_{{kTestEmail, kTestPassword, kTestKey, kTestUserID}},
      http_([this](const Request& r) { return handle(r); }, std::move(options)) {
  signaling_ = std::make_unique<FakeSignaling>(
      http_, [this](const Request& r) { return admitSignaling(r); });
  http_.RouteAsync("/signal/connect", [this](Request r) { return signalConnect(std::move(r)); });
  routeHostCalls();
}

void FakeControld::AddAccount(Account account) {
  std::lock_guard lock(mu_);
  accounts_.push_back(std::move(account));
}

void FakeControld::RevokeKey(const std::string& key) {
  std::lock_guard lock(mu_);
  for (auto& a : accounts_) {
    if (a.key == key) a.key.clear();
  }
}

void FakeControld::SetRelay(std::string url) {
  std::lock_guard lock(mu_);
  relay_ = std::move(url);
}

void FakeControld::ForceSignaling(std::optional<bool> up) {
  std::lock_guard lock(mu_);
  signalingForced_ = up;
}

void FakeControld::SetSessionName(const std::string& hostID, const std::string& sessionId,
                                  std::string name) {
  std::lock_guard lock(mu_);
  names_[hostID][sessionId] = std::move(name);
}

void FakeControld::SetConfigParam(const std::string& name, const std::string& type,
                                  json::value value) {
  std::lock_guard lock(mu_);
  params_[name] = json::object{{"type", type}, {"value", std::move(value)}};
  ++version_;
}

void FakeControld::RemoveConfigParam(const std::string& name) {
  std::lock_guard lock(mu_);
  params_.erase(name);
  ++version_;
}

std::int64_t FakeControld::ConfigVersion() const {
  std::lock_guard lock(mu_);
  return version_;
}

std::string FakeControld::ConfigETag() const {
  return fmt::format("\"rc-{}\"", ConfigVersion());
}

std::string FakeControld::AddHost(const std::string& name, const std::string& connToken,
                                  const std::string& ownerKey) {
  std::lock_guard lock(mu_);
  const std::string id = fmt::format("h-{:04d}", nextHost_++);
  hosts_[id] = Host{.id = id,
                    .ownerKey = ownerKey,
                    .name = name,
                    .connToken = connToken,
                    .agentSecret = "as-" + id};
  return id;
}

std::optional<FakeControld::Host> FakeControld::FindHost(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = hosts_.find(id);
  if (it == hosts_.end()) return std::nullopt;
  return it->second;
}

std::vector<FakeControld::Push> FakeControld::Pushes() const {
  std::lock_guard lock(mu_);
  return pushes_;
}

std::vector<FakeControld::Host> FakeControld::Hosts() const {
  std::lock_guard lock(mu_);
  std::vector<Host> out;
  for (const auto& [id, h] : hosts_) out.push_back(h);
  return out;
}

const FakeControld::Account* FakeControld::accountFor(const Request& req) const {
  std::string key = req.Bearer();
  if (key.empty()) return nullptr;
  for (const auto& a : accounts_) {
    if (a.key == key) return &a;
  }
  return nullptr;
}

Reply FakeControld::handle(const Request& req) {
  std::lock_guard lock(mu_);
  // Declared after the lock, so it saves while the lock is still held.
  struct SaveAfter {
    FakeControld& self;
    bool changes;
    ~SaveAfter() {
      if (changes) self.save();
    }
  } saveAfter{*this, req.method != "GET"};
  const bool post = req.method == "POST";
  if (post && req.path == "/login") return login(req);
  if (req.method == "GET" && req.path == "/config") return config(req);
  if (req.method == "GET" && req.path == "/signin.html") return signinPage(req);

  const Account* acct = accountFor(req);
  if (post && req.path == "/hosts") return acct ? registerHost(req, *acct) : unauthorized();
  if (post && req.path == "/hosts/heartbeat") return acct ? heartbeat(req, *acct) : unauthorized();
  if (post && req.path == "/hosts/sessions") return acct ? sessions(req, *acct) : unauthorized();
  if (post && req.path == "/hosts/name") return acct ? renameHost(req, *acct) : unauthorized();
  if (post && req.path == "/notify-push") return notifyPush(req);
  if (post && req.path == "/logout") {
    if (!acct) return unauthorized();
    for (auto& a : accounts_) {
      if (a.key == acct->key) a.key.clear();
    }
    return Reply::Json(200, R"({"ok":true})");
  }
  if (auto page = pageRoute(req, acct)) return *page;
  if (req.method == "GET") {
    if (req.path == "/account/me") {
      if (!acct) return unauthorized();
      return jsonReply(200, json::object{{"email", acct->email}, {"userId", acct->userId}});
    }
    if (req.path == "/account/whoami") {
      return acct ? jsonReply(200, json::object{{"email", acct->email}}) : unauthorized();
    }
    if (req.path == "/hosts/sessions/names")
      return acct ? sessionNames(req, *acct) : unauthorized();
  }
  return Reply::Json(404, R"({"error":"not found"})");
}

Reply FakeControld::login(const Request& req) {
  json::value body = req.JSON();
  std::string email = str(body, "email");
  std::string password = str(body, "password");
  if (email.empty()) return Reply::Json(400, R"({"error":"email required"})");
  for (const auto& a : accounts_) {
    if (a.email == email && a.password == password && !a.key.empty()) {
      return jsonReply(200, json::object{{"token", a.key}});
    }
  }
  return Reply::Json(401, R"({"error":"invalid email or password"})");
}

Reply FakeControld::signinPage(const Request& req) {
  auto html = [](int status, std::string body) {
    Reply r{status, std::move(body)};
    r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    return r;
  };
  const std::string cb = req.Query("cb"), state = req.Query("state");
  auto u = boost::urls::parse_absolute_uri(cb);
  // Only a sign-in window's loopback callback is called back.
  if (!u || u->scheme() != "http" || u->host() != "127.0.0.1" || u->path() != "/cb" ||
      u->has_query() || state.empty()) {
    return html(400, "<!doctype html><p>bad sign-in request</p>");
  }
  Account& a = accounts_.front();
  if (a.key.empty()) a.key = fmt::format("{}-{}", kTestKey, ++reissued_);
  std::string back = fmt::format("{}?state={}&token={}&email={}", cb, net::QueryEscape(state),
                                 net::QueryEscape(a.key), net::QueryEscape(a.email));
  std::string href;
  for (char c : back) href += c == '&' ? std::string("&amp;") : std::string(1, c);
  return html(
      200, fmt::format("<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign in</title>"
                       "</head><body><h1>Sign in to Harvelin</h1><p>Test account {}</p>"
                       "<p><a id=\"continue\" href=\"{}\">Continue as {}</a></p></body></html>",
                       a.email, href, a.email));
}

Reply FakeControld::registerHost(const Request& req, const Account& acct) {
  json::value body = req.JSON();
  if (!body.is_object()) return Reply::Json(400, R"({"error":"bad request"})");
  std::string id = str(body, "id");
  auto it = hosts_.find(id);
  if (id.empty() || it == hosts_.end() || it->second.ownerKey != acct.key) {
    id = fmt::format("h-{:04d}", nextHost_++);
  }
  Host& h = hosts_[id];
  h.id = id;
  h.ownerKey = acct.key;
  h.name = str(body, "name");
  h.connToken = str(body, "connToken");
  h.os = str(body, "os");
  h.machineId = str(body, "machineId");
  h.pubKey = str(body, "pubKey");
  const auto* notify = body.as_object().if_contains("agentNotify");
  h.agentNotify = notify && notify->is_bool() && notify->get_bool();
  if (h.agentSecret.empty()) h.agentSecret = "as-" + id;
  return jsonReply(200,
                   json::object{{"hostId", id}, {"relay", relay_}, {"agentSecret", h.agentSecret}});
}

Reply FakeControld::heartbeat(const Request& req, const Account& acct) {
  json::value body = req.JSON();
  auto it = hosts_.find(str(body, "hostId"));
  if (it == hosts_.end() || it->second.ownerKey != acct.key) {
    return Reply::Json(200, R"({"ok":false,"error":"unknown host"})");
  }
  it->second.lastHeartbeat = body;
  const bool up = signalingForced_.value_or(signaling_->Live(it->first) > 0);
  return jsonReply(200, json::object{{"ok", true}, {"signaling", up}});
}

Reply FakeControld::sessions(const Request& req, const Account& acct) {
  json::value body = req.JSON();
  auto it = hosts_.find(str(body, "hostId"));
  if (it == hosts_.end() || it->second.ownerKey != acct.key) {
    return Reply::Json(200, R"({"ok":false,"error":"unknown host"})");
  }
  const auto* list = body.as_object().if_contains("sessions");
  it->second.sessions = list ? *list : json::value();
  return Reply::Json(200, R"({"ok":true})");
}

Reply FakeControld::renameHost(const Request& req, const Account& acct) {
  ++renames_;
  json::value body = req.JSON();
  if (!body.is_object()) return Reply::Json(400, R"({"ok":false,"error":"bad request"})");
  auto it = hosts_.find(str(body, "hostId"));
  if (it == hosts_.end() || it->second.ownerKey != acct.key) {
    return Reply::Json(404, R"({"ok":false,"error":"unknown host"})");
  }
  std::string name = str(body, "name");
  while (!name.empty() && name.back() == ' ') name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  if (name.empty()) return Reply::Json(200, R"({"ok":false,"error":"name required"})");
  if (!renameRefusal_.empty()) {
    return jsonReply(200, json::object{{"ok", false}, {"error", renameRefusal_}});
  }
  it->second.name = std::move(name);
  return Reply::Json(200, R"({"ok":true})");
}

void FakeControld::RefuseRenames(std::string error) {
  std::lock_guard lock(mu_);
  renameRefusal_ = std::move(error);
}

int FakeControld::RenameRequests() const {
  std::lock_guard lock(mu_);
  return renames_;
}

Reply FakeControld::sessionNames(const Request& req, const Account& acct) {
  std::string hostID = req.Query("hostId");
  json::object names;
  auto host = hosts_.find(hostID);
  if (host != hosts_.end() && host->second.ownerKey == acct.key) {
    if (auto it = names_.find(hostID); it != names_.end()) {
      for (const auto& [sid, name] : it->second) names[sid] = name;
    }
  }
  return jsonReply(200, json::object{{"names", std::move(names)}});
}

Reply FakeControld::config(const Request& req) {
  if (!req.Header("Authorization").empty() && !accountFor(req)) return unauthorized();
  std::string etag = fmt::format("\"rc-{}\"", version_);
  if (req.Header("If-None-Match") == etag) {
    Reply r{304};
    r.headers.emplace_back("ETag", etag);
    return r;
  }
  Reply r = jsonReply(200, json::object{{"params", params_}, {"version", version_}});
  r.headers.emplace_back("ETag", etag);
  return r;
}

}  // namespace hv::fakes

namespace hv::fakes {

namespace {
// Named: GCC 12 cannot take a string literal into a coroutine's co_return.
constexpr std::string_view kUnknownHost = R"({"error":"unknown host"})";
}  // namespace

Reply FakeControld::notifyPush(const Request& req) {
  const std::string bearer = req.Bearer();
  bool known = false;
  for (const auto& [id, h] : hosts_) known = known || (!bearer.empty() && h.connToken == bearer);
  if (!known) return unauthorized();
  pushes_.push_back({bearer, req.body});
  return Reply::Json(200, R"({"ok":true})");
}

std::optional<Reply> FakeControld::admitSignaling(const Request& req) {
  std::lock_guard lock(mu_);
  const Account* acct = accountFor(req);
  if (!acct) return unauthorized();
  auto it = hosts_.find(req.Query("hostId"));
  if (it == hosts_.end() || it->second.ownerKey != acct->key) {
    return Reply::Json(404, std::string(kUnknownHost));
  }
  return std::nullopt;
}

boost::asio::awaitable<Reply> FakeControld::signalConnect(Request req) {
  json::value body = req.JSON();
  const std::string hostID = str(body, "hostId");
  {
    std::lock_guard lock(mu_);
    const Account* acct = accountFor(req);
    if (!acct) co_return unauthorized();
    auto it = hosts_.find(hostID);
    if (it == hosts_.end() || it->second.ownerKey != acct->key) {
      co_return Reply::Json(404, std::string(kUnknownHost));
    }
  }
  json::value candidates;
  if (const auto* o = body.if_object()) {
    if (const auto* offer = o->if_contains("offer"); offer && offer->is_object()) {
      if (const auto* c = offer->get_object().if_contains("candidates")) candidates = *c;
    }
  }
  if (signaling_->Live(hostID) == 0) co_return Reply::Json(404, std::string(kHostOfflineError));
  json::object offer;
  offer["candidates"] = std::move(candidates);
  std::string type = "offer", payload = json::serialize(offer);
  auto answer = co_await signaling_->CallAsync(hostID, std::move(type), std::move(payload),
                                               std::chrono::seconds(20));
  if (!answer) co_return Reply::Json(504, std::string(kHostNoAnswerError));
  json::object reply;
  reply["answer"] = std::move(answer->payload);
  co_return jsonReply(200, reply);
}

}  // namespace hv::fakes
