#include "hostd/relay/relay_wire.h"

#include <boost/json/value.hpp>

#include "internal/jsonw/go_json.h"
#include "internal/net/http_client.h"
#include "internal/sessmeta/config_json.h"
#include "internal/sys/file.h"

namespace hv::hostd {
std::optional<OpenMsg> decodeOpenMsg(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value v = sessmeta::parseLenient(text, ec);
  if (ec) return std::nullopt;
  return jsonw::decodeGoObject<OpenMsg>(
      v, [](std::string_view key, const boost::json::value& value, OpenMsg& m) {
        if (jsonw::equalFoldASCII(key, "type")) return jsonw::readString(value, &m.type);
        if (jsonw::equalFoldASCII(key, "pair")) return jsonw::readString(value, &m.pair);
        if (jsonw::equalFoldASCII(key, "query")) return jsonw::readString(value, &m.query);
        return true;
      });
}

std::string agentURL(std::string_view base, std::string_view hostID, std::string_view secret) {
  return std::string(sys::TrimTrailingSlashes(base)) + "/agent?host=" + net::QueryEscape(hostID) +
         "&secret=" + net::QueryEscape(secret);
}

std::string dataURL(std::string_view base, std::string_view pair) {
  return std::string(sys::TrimTrailingSlashes(base)) + "/data?pair=" + net::QueryEscape(pair);
}

std::string maskSecret(std::string text, std::string_view secret) {
  constexpr std::string_view kMask = "****";
  if (secret.empty()) return text;
  // The escaped form first: the raw one may be a part of it.
  for (const std::string& form : {net::QueryEscape(secret), std::string(secret)}) {
    for (std::size_t at = text.find(form); at != std::string::npos;
         at = text.find(form, at + kMask.size())) {
      text.replace(at, form.size(), kMask);
    }
  }
  return text;
}

std::string pairingLabel(std::string_view pair) {
  std::string label = "relay/";
  for (unsigned char c : pair.substr(0, 8)) {
    if (c >= 0x20 && c != 0x7f) label.push_back(static_cast<char>(c));
  }
  return label;
}

}  // namespace hv::hostd
