#include "internal/ipc/records.h"

#include <limits>
#include <variant>

#include <boost/json.hpp>

#include "internal/jsonw/jsonw.h"

namespace hv::ipc {

namespace {

namespace json = boost::json;
using jsonw::Always;
using jsonw::OmitEmpty;

// One JSON member of a record: its key, the field it maps to and whether it is left out when
// empty. Each record's table gives both the key order for writing and the keys for reading.
template <typename R>
struct Member {
  std::string_view key;
  std::variant<std::string R::*, int R::*, std::int64_t R::*, bool R::*,
               std::vector<std::string> R::*>
      field;
  jsonw::Omit omit;
};

constexpr Member<Request> kRequest[] = {
    {"op", &Request::op, Always},          {"token", &Request::token, Always},
    {"id", &Request::id, OmitEmpty},       {"shell", &Request::shell, OmitEmpty},
    {"proxy", &Request::proxy, OmitEmpty}, {"cols", &Request::cols, OmitEmpty},
    {"rows", &Request::rows, OmitEmpty},   {"events", &Request::events, OmitEmpty},
    {"argv", &Request::argv, OmitEmpty},   {"cmdLine", &Request::cmdLine, OmitEmpty},
    {"cwd", &Request::cwd, OmitEmpty},     {"env", &Request::env, OmitEmpty},
    {"agent", &Request::agent, OmitEmpty}, {"event", &Request::event, OmitEmpty},
    {"text", &Request::text, OmitEmpty},   {"app", &Request::app, OmitEmpty},
};

// `sessions` follows these and is handled on its own.
constexpr Member<Response> kResponse[] = {
    {"ok", &Response::ok, Always},          {"protoVersion", &Response::protoVersion, OmitEmpty},
    {"build", &Response::build, OmitEmpty}, {"binHash", &Response::binHash, OmitEmpty},
    {"error", &Response::error, OmitEmpty}, {"gone", &Response::gone, OmitEmpty},
    {"id", &Response::id, OmitEmpty},       {"resumed", &Response::resumed, OmitEmpty},
};

constexpr Member<SessionInfo> kSessionInfo[] = {
    {"id", &SessionInfo::id, Always},
    {"shell", &SessionInfo::shell, Always},
    {"attached", &SessionInfo::attached, Always},
    {"ageSecs", &SessionInfo::ageSecs, Always},
    {"idleSecs", &SessionInfo::idleSecs, Always},
    {"foregroundApp", &SessionInfo::foregroundApp, OmitEmpty},
    {"fgPid", &SessionInfo::fgPid, OmitEmpty},
};

constexpr Member<SessionEvent> kSessionEvent[] = {
    {"type", &SessionEvent::type, Always},        {"app", &SessionEvent::app, OmitEmpty},
    {"agent", &SessionEvent::agent, OmitEmpty},   {"event", &SessionEvent::event, OmitEmpty},
    {"text", &SessionEvent::text, OmitEmpty},     {"session", &SessionEvent::session, OmitEmpty},
    {"replay", &SessionEvent::replay, OmitEmpty}, {"attached", &SessionEvent::attached, OmitEmpty},
};

template <typename R>
void writeMembers(jsonw::Writer& w, const R& r, std::span<const Member<R>> members) {
  for (const auto& m : members) {
    std::visit([&](auto field) { w.Field(m.key, r.*field, m.omit); }, m.field);
  }
}

template <typename R, std::size_t N>
std::string encodeObject(const R& r, const Member<R> (&members)[N]) {
  std::string out;
  jsonw::Writer w(out);
  w.BeginObject();
  writeMembers<R>(w, r, members);
  w.EndObject();
  return out;
}

// Reading one value into a field: false when the JSON type does not fit.
bool readValue(const json::value& v, std::string& out) {
  const auto* s = v.if_string();
  if (!s) return false;
  out.assign(s->data(), s->size());
  return true;
}

bool readValue(const json::value& v, bool& out) {
  const bool* b = v.if_bool();
  if (!b) return false;
  out = *b;
  return true;
}

template <typename Int>
requires std::is_integral_v<Int>
bool readValue(const json::value& v, Int& out) {
  if (const auto* i = v.if_int64()) {
    if (*i < std::numeric_limits<Int>::min() || *i > std::numeric_limits<Int>::max()) return false;
    out = static_cast<Int>(*i);
    return true;
  }
  if (const auto* u = v.if_uint64()) {
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return false;
    out = static_cast<Int>(*u);
    return true;
  }
  return false;
}

bool readValue(const json::value& v, std::vector<std::string>& out) {
  const auto* a = v.if_array();
  if (!a) return false;
  out.clear();
  out.reserve(a->size());
  for (const auto& item : *a) {
    if (!readValue(item, out.emplace_back())) return false;
  }
  return true;
}

// A member that is missing or null leaves the field as it is; unknown keys are ignored.
const json::value* member(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && !v->is_null() ? v : nullptr;
}

template <typename R>
bool readMembers(const json::value& v, R& r, std::span<const Member<R>> members) {
  const auto* o = v.if_object();
  if (!o) return false;
  for (const auto& m : members) {
    const json::value* value = member(*o, m.key);
    if (!value) continue;
    const bool ok = std::visit([&](auto field) { return readValue(*value, r.*field); }, m.field);
    if (!ok) return false;
  }
  return true;
}

template <typename R>
std::span<const Member<R>> membersOf();
template <>
std::span<const Member<Request>> membersOf() {
  return kRequest;
}
template <>
std::span<const Member<Response>> membersOf() {
  return kResponse;
}
template <>
std::span<const Member<SessionInfo>> membersOf() {
  return kSessionInfo;
}
template <>
std::span<const Member<SessionEvent>> membersOf() {
  return kSessionEvent;
}

}  // namespace

std::string Encode(const Request& r) {
  return encodeObject(r, kRequest);
}
std::string Encode(const SessionInfo& s) {
  return encodeObject(s, kSessionInfo);
}
std::string Encode(const SessionEvent& e) {
  return encodeObject(e, kSessionEvent);
}

std::string Encode(const Response& r) {
  std::string out;
  jsonw::Writer w(out);
  w.BeginObject();
  writeMembers<Response>(w, r, kResponse);
  if (!r.sessions.empty()) {
    w.Key("sessions").BeginArray();
    for (const auto& s : r.sessions) {
      w.BeginObject();
      writeMembers<SessionInfo>(w, s, kSessionInfo);
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
  return out;
}

template <typename T>
boost::system::result<T> Decode(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return ec;
  T record;
  if (!readMembers<T>(v, record, membersOf<T>())) return make_error_code(json::error::not_exact);
  if constexpr (std::is_same_v<T, Response>) {
    if (const json::value* list = member(v.as_object(), "sessions")) {
      const auto* a = list->if_array();
      if (!a) return make_error_code(json::error::not_array);
      for (const auto& item : *a) {
        if (!readMembers<SessionInfo>(item, record.sessions.emplace_back(), kSessionInfo)) {
          return make_error_code(json::error::not_exact);
        }
      }
    }
  }
  return record;
}

template boost::system::result<Request> Decode<Request>(std::string_view);
template boost::system::result<Response> Decode<Response>(std::string_view);
template boost::system::result<SessionInfo> Decode<SessionInfo>(std::string_view);
template boost::system::result<SessionEvent> Decode<SessionEvent>(std::string_view);

}  // namespace hv::ipc
