// What the fake control service keeps across its restarts, as one JSON object in a file:
//   {"accounts":[{email,password,key,userId}], "reissued":N, "nextHost":N,
//    "hosts":[{id,ownerKey,name,connToken,os,machineId,pubKey,agentSecret,agentNotify,color}],
//    "sessionNames":{host:{session:name}}, "sessionExtras":{host:{session:{color,vibeBar}}},
//    "commands":..., "feedback":[...], "unread":N}
#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "internal/sys/file.h"
#include "internal/sys/log.h"
#include "tests/fakes/controld/fake_controld.h"

namespace hv::fakes {

namespace json = boost::json;

namespace {

std::string text(const json::object& o, std::string_view key) {
  const auto* f = o.if_contains(key);
  return f && f->is_string() ? std::string(f->get_string()) : std::string();
}

std::int64_t number(const json::object& o, std::string_view key, std::int64_t fallback) {
  const auto* f = o.if_contains(key);
  return f && f->is_int64() ? f->get_int64() : fallback;
}

const json::object& objectAt(const json::object& o, std::string_view key) {
  static const json::object none;
  const auto* f = o.if_contains(key);
  return f && f->is_object() ? f->get_object() : none;
}

const json::array& arrayAt(const json::object& o, std::string_view key) {
  static const json::array none;
  const auto* f = o.if_contains(key);
  return f && f->is_array() ? f->get_array() : none;
}

}  // namespace

std::optional<std::string> FakeControld::Persist(const std::string& path) {
  std::lock_guard lock(mu_);
  statePath_ = path;
  auto read = sys::ReadFile(path);
  if (!read) {
    if (read.error() == boost::system::errc::no_such_file_or_directory) return std::nullopt;
    return fmt::format("read {}: {}", path, read.error().message());
  }
  boost::system::error_code ec;
  json::value v = json::parse(*read, ec);
  if (ec || !v.is_object()) return fmt::format("{} does not hold a kept state", path);
  const json::object& s = v.get_object();
  saved_ = *read;

  if (const auto& list = arrayAt(s, "accounts"); !list.empty()) {
    accounts_.clear();
    for (const auto& a : list) {
      if (!a.is_object()) continue;
      const auto& o = a.get_object();
      accounts_.push_back(
          {text(o, "email"), text(o, "password"), text(o, "key"), text(o, "userId")});
    }
  }
  reissued_ = static_cast<int>(number(s, "reissued", reissued_));
  nextHost_ = static_cast<int>(number(s, "nextHost", nextHost_));
  for (const auto& h : arrayAt(s, "hosts")) {
    if (!h.is_object()) continue;
    const auto& o = h.get_object();
    const std::string id = text(o, "id");
    if (id.empty()) continue;
    const auto* notify = o.if_contains("agentNotify");
    hosts_[id] = Host{.id = id,
                      .ownerKey = text(o, "ownerKey"),
                      .name = text(o, "name"),
                      .connToken = text(o, "connToken"),
                      .os = text(o, "os"),
                      .machineId = text(o, "machineId"),
                      .pubKey = text(o, "pubKey"),
                      .agentSecret = text(o, "agentSecret"),
                      .agentNotify = notify && notify->is_bool() && notify->get_bool(),
                      .color = text(o, "color")};
  }
  for (const auto& [host, sessions] : objectAt(s, "sessionNames")) {
    if (!sessions.is_object()) continue;
    for (const auto& [sid, name] : sessions.get_object()) {
      if (name.is_string()) names_[host][sid] = std::string(name.get_string());
    }
  }
  for (const auto& [host, sessions] : objectAt(s, "sessionExtras")) {
    if (!sessions.is_object()) continue;
    for (const auto& [sid, extra] : sessions.get_object()) {
      if (!extra.is_object()) continue;
      sessionExtras_[host][sid] = {text(extra.get_object(), "color"),
                                   static_cast<int>(number(extra.get_object(), "vibeBar", 0))};
    }
  }
  if (const auto* c = s.if_contains("commands")) commands_ = *c;
  feedback_ = arrayAt(s, "feedback");
  unread_ = number(s, "unread", 0);
  return std::nullopt;
}

void FakeControld::save() {
  if (statePath_.empty()) return;
  json::array accounts;
  for (const auto& a : accounts_) {
    accounts.push_back(json::object{
        {"email", a.email}, {"password", a.password}, {"key", a.key}, {"userId", a.userId}});
  }
  json::array hosts;
  for (const auto& [id, h] : hosts_) {
    hosts.push_back(json::object{{"id", id},
                                 {"ownerKey", h.ownerKey},
                                 {"name", h.name},
                                 {"connToken", h.connToken},
                                 {"os", h.os},
                                 {"machineId", h.machineId},
                                 {"pubKey", h.pubKey},
                                 {"agentSecret", h.agentSecret},
                                 {"agentNotify", h.agentNotify},
                                 {"color", h.color}});
  }
  json::object names;
  for (const auto& [host, sessions] : names_) {
    json::object o;
    for (const auto& [sid, name] : sessions) o[sid] = name;
    names[host] = std::move(o);
  }
  json::object extras;
  for (const auto& [host, sessions] : sessionExtras_) {
    json::object o;
    for (const auto& [sid, e] : sessions) {
      o[sid] = json::object{{"color", e.color}, {"vibeBar", e.vibeBar}};
    }
    extras[host] = std::move(o);
  }
  const std::string text = json::serialize(json::object{{"accounts", std::move(accounts)},
                                                        {"reissued", reissued_},
                                                        {"nextHost", nextHost_},
                                                        {"hosts", std::move(hosts)},
                                                        {"sessionNames", std::move(names)},
                                                        {"sessionExtras", std::move(extras)},
                                                        {"commands", commands_},
                                                        {"feedback", feedback_},
                                                        {"unread", unread_}});
  if (text == saved_) return;
  if (auto ec = sys::WriteFileAtomic(statePath_, text, 0600)) {
    sys::Log("controld: keep state in {}: {}", statePath_, ec.message());
    return;
  }
  saved_ = text;
}

}  // namespace hv::fakes
