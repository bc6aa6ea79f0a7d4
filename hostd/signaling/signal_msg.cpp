#include "hostd/signaling/signal_msg.h"

#include <boost/json/parse.hpp>

#include "hostd/bridge/go_json.h"
#include "internal/jsonw/jsonw.h"

namespace hv::hostd {

namespace json = boost::json;

namespace {

// Calls `member(key, value)` for every member of an object payload; nothing for anything else.
template <typename F>
void eachMember(const json::value& payload, F member) {
  if (const auto* o = payload.if_object()) {
    for (const auto& [key, value] : *o) member(std::string_view(key), value);
  }
}

}  // namespace

std::optional<SigMsg> decodeSigMsg(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(json::string_view(text.data(), text.size()), ec);
  if (ec) return std::nullopt;
  return decodeGoObject<SigMsg>(v, [](std::string_view key, const json::value& value, SigMsg& m) {
    if (equalFoldASCII(key, "type")) return readString(value, &m.type);
    if (equalFoldASCII(key, "reqId")) return readString(value, &m.reqId);
    if (equalFoldASCII(key, "payload")) m.payload = value;
    return true;
  });
}

bool plausibleSigType(std::string_view type) {
  return type.size() >= 4 && type.size() <= 15;
}

std::string encodeAnswer(std::string_view reqId, std::string_view payload) {
  std::string out;
  jsonw::Writer w(out);
  w.BeginObject().Field("type", "answer").Field("reqId", reqId);
  if (!payload.empty()) w.Key("payload").Raw(payload);
  w.EndObject();
  return out;
}

KillArgs decodeKillArgs(const json::value& payload) {
  KillArgs a;
  eachMember(payload, [&](std::string_view key, const json::value& v) {
    if (equalFoldASCII(key, "sessionId")) readString(v, &a.sessionId);
  });
  return a;
}

OfferArgs decodeOfferArgs(const json::value& payload) {
  OfferArgs a;
  eachMember(payload, [&](std::string_view key, const json::value& v) {
    if (!equalFoldASCII(key, "candidates") || !(v.is_array() || v.is_null())) return;
    a.candidates.clear();
    if (!v.is_array()) return;
    for (const auto& c : v.get_array()) {
      a.candidates.emplace_back();
      readString(c, &a.candidates.back());
    }
  });
  return a;
}

FolderOpArgs decodeFolderOpArgs(const json::value& payload) {
  FolderOpArgs a;
  eachMember(payload, [&](std::string_view key, const json::value& v) {
    if (equalFoldASCII(key, "path")) readString(v, &a.path);
    if (equalFoldASCII(key, "root")) readString(v, &a.root);
    if (equalFoldASCII(key, "rel")) readString(v, &a.rel);
    if (equalFoldASCII(key, "name")) readString(v, &a.name);
  });
  return a;
}

FilesRootsArgs decodeFilesRootsArgs(const json::value& payload) {
  FilesRootsArgs a;
  eachMember(payload, [&](std::string_view key, const json::value& v) {
    if (equalFoldASCII(key, "session")) readString(v, &a.session);
  });
  return a;
}

AgentNotifyArgs decodeAgentNotifyArgs(const json::value& payload) {
  AgentNotifyArgs a;
  eachMember(payload, [&](std::string_view key, const json::value& v) {
    if (equalFoldASCII(key, "on")) readBool(v, &a.on);
  });
  return a;
}

std::string goList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  return out + "]";
}

}  // namespace hv::hostd
