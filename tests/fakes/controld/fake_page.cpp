// The fake control service's routes for the web page, and the admin routes its tests script it
// with (after EnableAdmin; bodies are JSON):
//   POST /__fake/account {"email","userId","keys":[...]}  accounts whose keys are accepted
//   POST /__fake/hosts [host, ...]                        SetPageHosts
//   POST /__fake/state {"commands","feedback","unreadCount","accessKeys"}  any of them
//   POST /__fake/config {"params":{...},"version"}        the remote configuration (version: else +
//   1) POST /__fake/script {"route":"GET /hosts","status","body","delay","drop","hold","times"}
//        a reply for "METHOD path" (or a bare path): with `status` or `body` (any JSON, default
//        {}) it replaces the answer, else the request is only delayed, held or dropped; `times`
//        makes it one-shot that many times, without it it stands
//   POST /__fake/release {"hold":NAME}                    lets held requests go
//   POST /__fake/reset                                    removes every script
//   GET /__fake/requests[?route=METHOD%20path]            {"requests":[{method, path, query,
//        headers: {authorization, if-none-match, content-type}, body}]}, admin routes left out
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>

#include "tests/fakes/controld/fake_controld.h"

namespace hv::fakes {

namespace json = boost::json;

namespace {

Reply jsonOf(int status, const json::value& v) {
  return Reply::Json(status, json::serialize(v));
}

const json::value* field(const json::value& v, std::string_view key) {
  const auto* o = v.if_object();
  return o ? o->if_contains(key) : nullptr;
}

std::string text(const json::value& v, std::string_view key) {
  const auto* f = field(v, key);
  return f && f->is_string() ? std::string(f->get_string()) : std::string();
}

std::int64_t number(const json::value& v, std::string_view key, std::int64_t fallback) {
  const auto* f = field(v, key);
  if (!f) return fallback;
  if (f->is_int64()) return f->get_int64();
  if (f->is_uint64()) return static_cast<std::int64_t>(f->get_uint64());
  if (f->is_double()) return static_cast<std::int64_t>(f->get_double());
  return fallback;
}

const Reply kOk = Reply::Json(200, "{}");

std::int64_t nowUnix() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

json::object requestRecord(const Request& r) {
  json::object query;
  if (auto u = boost::urls::parse_origin_form(r.target)) {
    for (auto p : u->params()) query[p.key] = p.value;
  }
  json::object headers;
  for (const char* name : {"Authorization", "If-None-Match", "Content-Type"}) {
    std::string v = r.Header(name);
    std::string key = name;
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!v.empty()) headers[key] = v;
  }
  json::value body = r.body.empty() ? json::value(json::object()) : r.JSON();
  if (!r.body.empty() && body.is_null()) body = json::object{{"raw", r.body}};
  return json::object{{"method", r.method},
                      {"path", r.path},
                      {"query", std::move(query)},
                      {"headers", std::move(headers)},
                      {"body", std::move(body)}};
}

// The host calls the page makes, with the signaling request each one becomes.
struct HostCall {
  const char* path;
  const char* type;
};
constexpr HostCall kHostCalls[] = {
    {"/hosts/fs/roots", "files-roots"},      {"/hosts/fs/list", "fs-list"},
    {"/hosts/fs/stat", "fs-stat"},           {"/hosts/fs/mkdir", "fs-mkdir"},
    {"/hosts/fs/delete", "fs-delete"},       {"/hosts/fs/rename", "fs-rename"},
    {"/hosts/console-list", "console-list"}, {"/hosts/console-preview", "console-preview"},
    {"/hosts/agent-notify", "agent-notify"}, {"/hosts/sessions/kill", "kill"},
};

// Named: GCC 12 cannot take a string literal into a coroutine's co_return.
constexpr std::string_view kUnauthorized = R"({"error":"unauthorized"})";
constexpr std::string_view kEmpty = "{}";
constexpr std::string_view kNoConsoles = R"({"consoles":[]})";
constexpr std::string_view kNoPreview = R"({"text":""})";

// Removes the elements of `a` whose "id" (or "hostId") is `id`.
void eraseID(json::array& a, std::string_view key, const std::string& id) {
  a.erase(
      std::remove_if(a.begin(), a.end(), [&](const json::value& v) { return text(v, key) == id; }),
      a.end());
}

}  // namespace

void FakeControld::SetPageHosts(json::value hosts) {
  std::lock_guard lock(mu_);
  pageHosts_ = hosts.is_array() ? hosts.get_array() : json::array();
}

void FakeControld::EnableAdmin() {
  std::lock_guard lock(mu_);
  admin_ = true;
}

Reply FakeControld::listHosts(const Account& acct) {
  json::array out;
  for (const auto& [id, h] : hosts_) {
    if (h.ownerKey != acct.key) continue;
    json::object host{{"hostId", id},
                      {"name", h.name},
                      {"os", h.os},
                      {"online", signaling_->Live(id) > 0},
                      {"token", h.connToken},
                      {"pubKey", h.pubKey},
                      {"agentNotify", h.agentNotify},
                      {"color", h.color}};
    for (const char* k : {"directPort", "directPublic", "publicAddr"}) {
      if (const auto* v = field(h.lastHeartbeat, k)) host[k] = *v;
    }
    // A service lists the address it sees a reporting host at: here always loopback.
    if (h.lastHeartbeat.is_object() && !host.contains("publicAddr"))
      host["publicAddr"] = "127.0.0.1";
    json::array sessions;
    if (const auto* list = h.sessions.if_array()) {
      for (const auto& s : *list) {
        if (!s.is_object()) continue;
        json::object row = s.get_object();
        const std::string sid = text(s, "id");
        if (auto n = names_.find(id); n != names_.end()) {
          if (auto it = n->second.find(sid); it != n->second.end()) row["name"] = it->second;
        }
        if (auto e = sessionExtras_.find(id); e != sessionExtras_.end()) {
          if (auto it = e->second.find(sid); it != e->second.end()) {
            if (!it->second.color.empty()) row["color"] = it->second.color;
            if (it->second.vibeBar) row["vibeBar"] = it->second.vibeBar;
          }
        }
        sessions.push_back(std::move(row));
      }
    }
    host["sessions"] = std::move(sessions);
    out.push_back(std::move(host));
  }
  for (const auto& h : pageHosts_) out.push_back(h);
  return jsonOf(200, json::object{{"hosts", std::move(out)}});
}

std::optional<Reply> FakeControld::pageRoute(const Request& req, const Account* acct) {
  if (req.path.starts_with("/__fake/")) {
    if (!admin_) return Reply::Json(404, R"({"error":"not found"})");
    return adminRoute(req);
  }
  const std::string route = req.method + " " + req.path;
  const bool ours = route == "GET /hosts" || route == "DELETE /hosts" ||
                    req.path.starts_with("/hosts/") || req.path.starts_with("/feedback") ||
                    req.path.starts_with("/accesskeys") || req.path == "/account/commands";
  if (!ours) return std::nullopt;
  if (!acct) return Reply::Json(401, std::string(kUnauthorized));
  const json::value body = req.JSON();
  const std::string hostID = text(body, "hostId"), sid = text(body, "sessionId");
  auto owned = hosts_.find(hostID);
  const bool mine = owned != hosts_.end() && owned->second.ownerKey == acct->key;

  if (route == "GET /hosts") return listHosts(*acct);
  if (route == "DELETE /hosts") {
    const std::string id = req.Query("id");
    if (auto it = hosts_.find(id); it != hosts_.end() && it->second.ownerKey == acct->key) {
      hosts_.erase(it);
    }
    eraseID(pageHosts_, "hostId", id);
    return kOk;
  }
  if (route == "POST /hosts/color") {
    if (mine) owned->second.color = text(body, "color");
    return kOk;
  }
  if (route == "POST /hosts/sessions/name") {
    if (mine) names_[hostID][sid] = text(body, "name");
    return kOk;
  }
  if (route == "POST /hosts/sessions/color") {
    if (mine) sessionExtras_[hostID][sid].color = text(body, "color");
    return kOk;
  }
  if (route == "POST /hosts/sessions/vibebar") {
    if (mine) sessionExtras_[hostID][sid].vibeBar = static_cast<int>(number(body, "vibeBar", 0));
    return kOk;
  }
  if (route == "GET /account/commands") return jsonOf(200, json::object{{"commands", commands_}});
  if (route == "POST /account/commands") {
    const auto* c = field(body, "commands");
    commands_ = c ? *c : json::value();
    return kOk;
  }
  if (route == "GET /feedback") {
    return jsonOf(200, json::object{{"messages", feedback_}, {"unreadCount", unread_}});
  }
  if (route == "GET /feedback/unread") return jsonOf(200, json::object{{"unreadCount", unread_}});
  if (route == "POST /feedback/read") {
    unread_ = 0;
    return kOk;
  }
  if (route == "POST /feedback") {
    const std::string t = text(body, "text");
    if (t.empty()) return Reply::Json(400, R"({"error":"empty feedback"})");
    json::object m{{"id", fmt::format("fb-{}", feedback_.size() + 1)},
                   {"sender", "user"},
                   {"text", t},
                   {"createdAt", nowMillis()}};
    feedback_.push_back(m);
    return jsonOf(200, json::object{{"message", std::move(m)}});
  }
  if (route == "GET /accesskeys") {
    if (!accessKeys_.is_null()) return jsonOf(200, json::object{{"keys", accessKeys_}});
    json::array keys{json::object{{"id", "k-" + acct->key},
                                  {"name", "this device"},
                                  {"platform", "linux"},
                                  {"current", true},
                                  {"lastUsed", nowUnix()}}};
    return jsonOf(200, json::object{{"keys", std::move(keys)}});
  }
  if (route == "POST /accesskeys/revoke") {
    const std::string id = text(body, "id");
    revoked_.push_back(id);
    if (id == "k-" + acct->key) {
      for (auto& a : accounts_) {
        if (a.key == acct->key) a.key.clear();
      }
    }
    return kOk;
  }
  return std::nullopt;
}

Reply FakeControld::adminRoute(const Request& req) {
  const json::value body = req.JSON();
  if (req.method == "GET" && req.path == "/__fake/requests") {
    const std::string want = req.Query("route");
    json::array out;
    for (const auto& r : http_.Requests()) {
      if (r.path.starts_with("/__fake/") || r.method == "OPTIONS") continue;
      if (!want.empty() && want != r.method + " " + r.path) continue;
      out.push_back(requestRecord(r));
    }
    return jsonOf(200, json::object{{"requests", std::move(out)}});
  }
  if (req.method != "POST") return Reply::Json(404, R"({"error":"not found"})");
  if (req.path == "/__fake/account") {
    const auto* keys = field(body, "keys");
    for (const auto& k : keys && keys->is_array() ? keys->get_array() : json::array()) {
      if (!k.is_string()) continue;
      accounts_.push_back(Account{.email = text(body, "email"),
                                  .password = "",
                                  .key = std::string(k.get_string()),
                                  .userId = text(body, "userId")});
    }
    return kOk;
  }
  if (req.path == "/__fake/hosts") {
    pageHosts_ = body.is_array() ? body.get_array() : json::array();
    return kOk;
  }
  if (req.path == "/__fake/state") {
    if (const auto* v = field(body, "commands")) commands_ = *v;
    if (const auto* v = field(body, "feedback"); v && v->is_array()) feedback_ = v->get_array();
    if (field(body, "unreadCount")) unread_ = number(body, "unreadCount", 0);
    if (const auto* v = field(body, "accessKeys")) accessKeys_ = *v;
    return kOk;
  }
  if (req.path == "/__fake/config") {
    const auto* p = field(body, "params");
    params_ = p && p->is_object() ? p->get_object() : json::object();
    version_ = number(body, "version", version_ + 1);
    return kOk;
  }
  if (req.path == "/__fake/script") {
    std::string route = text(body, "route");
    if (route.empty()) return Reply::Json(400, R"({"error":"route required"})");
    Reply r;
    const auto* status = field(body, "status");
    const auto* answer = field(body, "body");
    r.pass = !status && !answer;
    r.status = static_cast<int>(number(body, "status", 200));
    r.body = answer ? json::serialize(*answer) : std::string("{}");
    r.delay = std::chrono::milliseconds(number(body, "delay", 0));
    const auto* drop = field(body, "drop");
    r.drop = drop && drop->is_bool() && drop->get_bool();
    r.hold = text(body, "hold");
    const std::int64_t times = number(body, "times", 0);
    if (!field(body, "times")) {
      http_.Set(route, std::move(r));
    } else {
      for (std::int64_t i = 0; i < times; ++i) http_.Push(route, r);
    }
    return kOk;
  }
  if (req.path == "/__fake/release") {
    http_.Release(text(body, "hold"));
    return kOk;
  }
  if (req.path == "/__fake/reset") {
    http_.ClearAll();
    return kOk;
  }
  return Reply::Json(404, R"({"error":"not found"})");
}

void FakeControld::routeHostCalls() {
  for (const auto& c : kHostCalls) {
    http_.RouteAsync(c.path, [this](Request r) { return hostCall(std::move(r)); });
  }
}

// A host call of the page: asked of a registered host over its signaling socket (a kill is sent
// and not waited for); page hosts get an empty answer, a listing for fs-list and fs-mkdir.
boost::asio::awaitable<Reply> FakeControld::hostCall(Request req) {
  const json::value body = req.JSON();
  const std::string hostID = text(body, "hostId");
  std::string type;
  for (const auto& c : kHostCalls) {
    if (req.path == c.path) type = c.type;
  }
  bool registered = false;
  {
    std::lock_guard lock(mu_);
    const Account* acct = accountFor(req);
    if (!acct || req.method != "POST") co_return Reply::Json(401, std::string(kUnauthorized));
    auto it = hosts_.find(hostID);
    registered = it != hosts_.end() && it->second.ownerKey == acct->key;
    if (registered && type == "agent-notify") {
      const auto* on = field(body, "on");
      it->second.agentNotify = on && on->is_bool() && on->get_bool();
      save();
    }
  }
  json::object payload;
  if (const auto* o = body.if_object()) {
    for (const auto& [k, v] : *o) {
      if (k != "hostId") payload[k] = v;
    }
  }
  if (!registered) {
    if (type == "fs-list" || type == "fs-mkdir") {
      std::string path = text(body, "path");
      if (type == "fs-mkdir")
        path += (path.empty() || path.ends_with('/') ? "" : "/") + text(body, "name");
      co_return jsonOf(200, json::object{{"path", path.empty() ? "/" : path},
                                         {"parent", ""},
                                         {"entries", json::array()}});
    }
    if (type == "console-list") co_return Reply::Json(200, std::string(kNoConsoles));
    if (type == "console-preview") co_return Reply::Json(200, std::string(kNoPreview));
    co_return Reply::Json(200, std::string(kEmpty));
  }
  if (signaling_->Live(hostID) == 0) co_return Reply::Json(200, std::string(kHostOfflineError));
  std::string payloadText = json::serialize(payload);
  if (type == "kill") {
    {
      std::lock_guard lock(mu_);
      auto it = hosts_.find(hostID);
      const std::string sid = text(body, "sessionId");
      if (it != hosts_.end() && it->second.sessions.is_array()) {
        eraseID(it->second.sessions.get_array(), "id", sid);
      }
    }
    // The host answers no kill; the request only has to go out.
    boost::asio::co_spawn(http_.Executor(),
                          signaling_->CallAsync(hostID, std::move(type), std::move(payloadText),
                                                std::chrono::seconds(1)),
                          boost::asio::detached);
    co_return Reply::Json(200, std::string(kEmpty));
  }
  auto answer = co_await signaling_->CallAsync(hostID, std::move(type), std::move(payloadText),
                                               std::chrono::seconds(20));
  if (!answer) co_return Reply::Json(200, std::string(kHostNoAnswerError));
  co_return jsonOf(200, answer->payload.is_null() ? json::value(json::object()) : answer->payload);
}

}  // namespace hv::fakes
