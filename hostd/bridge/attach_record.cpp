#include "hostd/bridge/attach_record.h"

#include <utility>

#include <boost/json/value.hpp>

#include "internal/jsonw/go_json.h"
#include "internal/sessmeta/config_json.h"

namespace hv::hostd {
namespace {

namespace json = boost::json;

bool readConfig(const json::value& v, sessmeta::Config* out) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  *out = sessmeta::configFromValue(v);
  return true;
}

bool readMember(std::string_view key, const json::value& v, P2PAttach& a) {
  const std::pair<std::string_view, std::string P2PAttach::*> strings[] = {
      {"token", &P2PAttach::token},   {"session", &P2PAttach::session},
      {"shell", &P2PAttach::shell},   {"target", &P2PAttach::target},
      {"proxy", &P2PAttach::proxy},   {"kind", &P2PAttach::kind},
      {"fwdDir", &P2PAttach::fwdDir}, {"fwdTarget", &P2PAttach::fwdTarget},
      {"code", &P2PAttach::code},     {"deviceId", &P2PAttach::deviceId},
  };
  for (const auto& [name, field] : strings) {
    if (jsonw::equalFoldASCII(key, name)) return jsonw::readString(v, &(a.*field));
  }
  if (jsonw::equalFoldASCII(key, "cols")) return jsonw::readInt(v, &a.cols);
  if (jsonw::equalFoldASCII(key, "rows")) return jsonw::readInt(v, &a.rows);
  if (jsonw::equalFoldASCII(key, "events")) return jsonw::readBool(v, &a.events);
  if (jsonw::equalFoldASCII(key, "config")) return readConfig(v, &a.config);
  return true;
}

}  // namespace

std::optional<P2PAttach> decodeP2PAttach(std::string_view line) {
  boost::system::error_code ec;
  json::value v = sessmeta::parseLenient(line, ec);
  if (ec) return std::nullopt;
  return jsonw::decodeGoObject<P2PAttach>(v, readMember);
}

}  // namespace hv::hostd
