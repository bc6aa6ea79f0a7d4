#include "hostd/relay/relay_wire.h"

#include <boost/json/value.hpp>

#include "hostd/bridge/go_json.h"
#include "internal/net/http_client.h"
#include "internal/sessmeta/config_json.h"

namespace hv::hostd {
namespace {

std::string_view withoutTrailingSlashes(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return base;
}

}  // namespace

std::optional<OpenMsg> decodeOpenMsg(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value v = sessmeta::parseLenient(text, ec);
  if (ec) return std::nullopt;
  OpenMsg m;
  if (v.is_null()) return m;
  if (!v.is_object()) return std::nullopt;
  bool ok = true;
  for (const auto& [key, value] : v.get_object()) {
    if (equalFoldASCII(key, "type")) {
      ok = readString(value, &m.type) && ok;
    } else if (equalFoldASCII(key, "pair")) {
      ok = readString(value, &m.pair) && ok;
    } else if (equalFoldASCII(key, "query")) {
      ok = readString(value, &m.query) && ok;
    }
  }
  if (!ok) return std::nullopt;
  return m;
}

std::string agentURL(std::string_view base, std::string_view hostID, std::string_view secret) {
  return std::string(withoutTrailingSlashes(base)) + "/agent?host=" + net::QueryEscape(hostID) +
         "&secret=" + net::QueryEscape(secret);
}

std::string dataURL(std::string_view base, std::string_view pair) {
  return std::string(withoutTrailingSlashes(base)) + "/data?pair=" + net::QueryEscape(pair);
}

std::string maskSecret(std::string text) {
  constexpr std::string_view kKey = "secret=";
  constexpr std::string_view kMask = "****";
  for (std::size_t at = text.find(kKey); at != std::string::npos;
       at = text.find(kKey, at + kKey.size() + kMask.size())) {
    std::size_t begin = at + kKey.size();
    // An escaped value ends at the next separator of a query, a quote or a blank.
    std::size_t end = text.find_first_of("&#\"' \t\r\n", begin);
    if (end == std::string::npos) end = text.size();
    text.replace(begin, end - begin, kMask);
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
