#include "hostd/signaling/signal_msg.h"

#include <algorithm>

#include <boost/json/parse.hpp>

#include "internal/jsonw/go_json.h"
#include "internal/jsonw/jsonw.h"
#include "internal/sys/gotext.h"

namespace hv::hostd {

namespace json = boost::json;

namespace {

// Every member of an object payload named `key` (without regard to case), in order; none for
// anything else.
template <typename F>
void eachNamed(const json::value& payload, std::string_view key, F read) {
  if (const auto* o = payload.if_object()) {
    for (const auto& [k, value] : *o) {
      if (jsonw::equalFoldASCII(k, key)) read(value);
    }
  }
}

// The member as a text, as Go fills a string field: the last one that is a string counts.
std::string textMember(const json::value& payload, std::string_view key) {
  std::string out;
  eachNamed(payload, key, [&](const json::value& v) { jsonw::readString(v, &out); });
  return out;
}

}  // namespace

std::optional<SigMsg> decodeSigMsg(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(json::string_view(text.data(), text.size()), ec);
  if (ec) return std::nullopt;
  return jsonw::decodeGoObject<SigMsg>(
      v, [](std::string_view key, const json::value& value, SigMsg& m) {
        if (jsonw::equalFoldASCII(key, "type")) return jsonw::readString(value, &m.type);
        if (jsonw::equalFoldASCII(key, "reqId")) return jsonw::readString(value, &m.reqId);
        if (jsonw::equalFoldASCII(key, "payload")) m.payload = value;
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
  return {textMember(payload, "sessionId")};
}

OfferArgs decodeOfferArgs(const json::value& payload) {
  OfferArgs a;
  eachNamed(payload, "candidates", [&](const json::value& v) {
    if (!v.is_array() && !v.is_null()) return;
    a.candidates.clear();
    if (!v.is_array()) return;
    for (const auto& c : v.get_array()) {
      a.candidates.emplace_back();
      jsonw::readString(c, &a.candidates.back());
    }
  });
  return a;
}

FolderOpArgs decodeFolderOpArgs(const json::value& payload) {
  return {textMember(payload, "path"), textMember(payload, "root"), textMember(payload, "rel"),
          textMember(payload, "name")};
}

FilesRootsArgs decodeFilesRootsArgs(const json::value& payload) {
  return {textMember(payload, "session")};
}

AgentNotifyArgs decodeAgentNotifyArgs(const json::value& payload) {
  AgentNotifyArgs a;
  eachNamed(payload, "on", [&](const json::value& v) { jsonw::readBool(v, &a.on); });
  return a;
}

std::string goList(const std::vector<std::string>& items) {
  // An item with a blank, a quote or a byte outside printable ASCII is quoted: the list goes
  // into log lines and comes from the network.
  auto plain = [](std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return c > ' ' && c < 0x7f && c != '"'; });
  };
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += plain(items[i]) ? items[i] : sys::GoQuote(items[i]);
  }
  return out + "]";
}

}  // namespace hv::hostd
