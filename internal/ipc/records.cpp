#include "internal/ipc/records.h"

#include <limits>

#include <boost/json.hpp>

#include "internal/jsonw/jsonw.h"

namespace hv::ipc {

namespace json = boost::json;
using jsonw::OmitEmpty;

std::string Encode(const Request& r) {
  std::string out;
  jsonw::Writer w(out);
  w.BeginObject()
      .Field("op", r.op)
      .Field("token", r.token)
      .Field("id", r.id, OmitEmpty)
      .Field("shell", r.shell, OmitEmpty)
      .Field("proxy", r.proxy, OmitEmpty)
      .Field("cols", r.cols, OmitEmpty)
      .Field("rows", r.rows, OmitEmpty)
      .Field("events", r.events, OmitEmpty)
      .Field("argv", r.argv, OmitEmpty)
      .Field("cmdLine", r.cmdLine, OmitEmpty)
      .Field("cwd", r.cwd, OmitEmpty)
      .Field("env", r.env, OmitEmpty)
      .Field("agent", r.agent, OmitEmpty)
      .Field("event", r.event, OmitEmpty)
      .Field("text", r.text, OmitEmpty)
      .Field("app", r.app, OmitEmpty)
      .EndObject();
  return out;
}

namespace {

void writeSessionInfo(jsonw::Writer& w, const SessionInfo& s) {
  w.BeginObject()
      .Field("id", s.id)
      .Field("shell", s.shell)
      .Field("attached", s.attached)
      .Field("ageSecs", s.ageSecs)
      .Field("idleSecs", s.idleSecs)
      .Field("foregroundApp", s.foregroundApp, OmitEmpty)
      .Field("fgPid", s.fgPid, OmitEmpty)
      .EndObject();
}

}  // namespace

std::string Encode(const SessionInfo& s) {
  std::string out;
  jsonw::Writer w(out);
  writeSessionInfo(w, s);
  return out;
}

std::string Encode(const Response& r) {
  std::string out;
  jsonw::Writer w(out);
  w.BeginObject()
      .Field("ok", r.ok)
      .Field("protoVersion", r.protoVersion, OmitEmpty)
      .Field("build", r.build, OmitEmpty)
      .Field("binHash", r.binHash, OmitEmpty)
      .Field("error", r.error, OmitEmpty)
      .Field("gone", r.gone, OmitEmpty)
      .Field("id", r.id, OmitEmpty)
      .Field("resumed", r.resumed, OmitEmpty);
  if (!r.sessions.empty()) {
    w.Key("sessions").BeginArray();
    for (const auto& s : r.sessions) writeSessionInfo(w, s);
    w.EndArray();
  }
  w.EndObject();
  return out;
}

std::string Encode(const SessionEvent& e) {
  std::string out;
  jsonw::Writer w(out);
  w.BeginObject()
      .Field("type", e.type)
      .Field("app", e.app, OmitEmpty)
      .Field("agent", e.agent, OmitEmpty)
      .Field("event", e.event, OmitEmpty)
      .Field("text", e.text, OmitEmpty)
      .Field("session", e.session, OmitEmpty)
      .Field("replay", e.replay, OmitEmpty)
      .Field("attached", e.attached, OmitEmpty)
      .EndObject();
  return out;
}

namespace {

// Reads the members of one JSON object into a record. A member that is missing or null leaves
// the field as it is; a member of the wrong type fails the whole decode.
class Fields {
 public:
  explicit Fields(const json::object& o) : o_(o) {}
  bool Ok() const { return ok_; }

  void Str(std::string_view key, std::string& out) {
    const json::value* v = find(key);
    if (!v) return;
    if (const auto* s = v->if_string()) {
      out.assign(s->data(), s->size());
    } else {
      ok_ = false;
    }
  }

  void Bool(std::string_view key, bool& out) {
    const json::value* v = find(key);
    if (!v) return;
    if (const bool* b = v->if_bool()) {
      out = *b;
    } else {
      ok_ = false;
    }
  }

  template <typename Int>
  void Integer(std::string_view key, Int& out) {
    const json::value* v = find(key);
    if (!v) return;
    if (const auto* i = v->if_int64()) {
      if (*i >= std::numeric_limits<Int>::min() && *i <= std::numeric_limits<Int>::max()) {
        out = static_cast<Int>(*i);
        return;
      }
    } else if (const auto* u = v->if_uint64()) {
      if (*u <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
        out = static_cast<Int>(*u);
        return;
      }
    }
    ok_ = false;
  }

  void StrList(std::string_view key, std::vector<std::string>& out) {
    const json::value* v = find(key);
    if (!v) return;
    const auto* a = v->if_array();
    if (!a) {
      ok_ = false;
      return;
    }
    out.clear();
    out.reserve(a->size());
    for (const auto& item : *a) {
      const auto* s = item.if_string();
      if (!s) {
        ok_ = false;
        return;
      }
      out.emplace_back(s->data(), s->size());
    }
  }

  const json::value* find(std::string_view key) const {
    const json::value* v = o_.if_contains(key);
    return v && !v->is_null() ? v : nullptr;
  }

 private:
  const json::object& o_;
  bool ok_ = true;
};

template <typename T>
void readFields(Fields& f, T& r);

template <>
void readFields(Fields& f, Request& r) {
  f.Str("op", r.op);
  f.Str("token", r.token);
  f.Str("id", r.id);
  f.Str("shell", r.shell);
  f.Str("proxy", r.proxy);
  f.Integer("cols", r.cols);
  f.Integer("rows", r.rows);
  f.Bool("events", r.events);
  f.StrList("argv", r.argv);
  f.Str("cmdLine", r.cmdLine);
  f.Str("cwd", r.cwd);
  f.StrList("env", r.env);
  f.Str("agent", r.agent);
  f.Str("event", r.event);
  f.Str("text", r.text);
  f.Str("app", r.app);
}

template <>
void readFields(Fields& f, SessionInfo& s) {
  f.Str("id", s.id);
  f.Str("shell", s.shell);
  f.Bool("attached", s.attached);
  f.Integer("ageSecs", s.ageSecs);
  f.Integer("idleSecs", s.idleSecs);
  f.Str("foregroundApp", s.foregroundApp);
  f.Integer("fgPid", s.fgPid);
}

template <>
void readFields(Fields& f, SessionEvent& e) {
  f.Str("type", e.type);
  f.Str("app", e.app);
  f.Str("agent", e.agent);
  f.Str("event", e.event);
  f.Str("text", e.text);
  f.Str("session", e.session);
  f.Bool("replay", e.replay);
  f.Bool("attached", e.attached);
}

template <>
void readFields(Fields& f, Response& r) {
  f.Bool("ok", r.ok);
  f.Integer("protoVersion", r.protoVersion);
  f.Integer("build", r.build);
  f.Str("binHash", r.binHash);
  f.Str("error", r.error);
  f.Bool("gone", r.gone);
  f.Str("id", r.id);
  f.Bool("resumed", r.resumed);
}

}  // namespace

template <typename T>
boost::system::result<T> Decode(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return ec;
  const auto* o = v.if_object();
  if (!o) return make_error_code(json::error::not_object);
  T record;
  Fields f(*o);
  readFields(f, record);
  if constexpr (std::is_same_v<T, Response>) {
    if (const json::value* list = f.find("sessions")) {
      const auto* a = list->if_array();
      if (!a) return make_error_code(json::error::not_array);
      for (const auto& item : *a) {
        const auto* so = item.if_object();
        if (!so) return make_error_code(json::error::not_object);
        Fields sf(*so);
        readFields(sf, record.sessions.emplace_back());
        if (!sf.Ok()) return make_error_code(json::error::not_exact);
      }
    }
  }
  if (!f.Ok()) return make_error_code(json::error::not_exact);
  return record;
}

template boost::system::result<Request> Decode<Request>(std::string_view);
template boost::system::result<Response> Decode<Response>(std::string_view);
template boost::system::result<SessionInfo> Decode<SessionInfo>(std::string_view);
template boost::system::result<SessionEvent> Decode<SessionEvent>(std::string_view);

}  // namespace hv::ipc
