#include "internal/sessmeta/config_json.h"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <cctype>

namespace hv::sessmeta {
namespace {

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

void setString(std::string& field, const boost::json::value& v) {
  if (v.is_string()) field = std::string(v.get_string());
}

void setList(std::vector<std::string>& field, const boost::json::value& v) {
  if (v.is_null()) {
    field.clear();
  } else if (v.is_array()) {
    field.clear();
    for (const auto& item : v.get_array()) {
      field.push_back(item.is_string() ? std::string(item.get_string()) : std::string());
    }
  }
}

}  // namespace

void writeConfig(jsonw::Writer& w, const Config& c) {
  using jsonw::OmitEmpty;
  w.BeginObject()
      .Field("shell", c.shell, OmitEmpty)
      .Field("cwd", c.cwd, OmitEmpty)
      .Field("env", c.env, OmitEmpty)
      .Field("proxy", c.proxy, OmitEmpty)
      .Field("bootstrap", c.bootstrap, OmitEmpty)
      .Field("launch", c.launch, OmitEmpty)
      .Field("attachTarget", c.attachTarget, OmitEmpty)
      .Field("attachImage", c.attachImage, OmitEmpty)
      .Field("attachTitle", c.attachTitle, OmitEmpty)
      .EndObject();
}

Config configFromValue(const boost::json::value& v) {
  Config c;
  if (!v.is_object()) return c;
  std::pair<std::string_view, std::string Config::*> strings[] = {
      {"shell", &Config::shell},
      {"cwd", &Config::cwd},
      {"proxy", &Config::proxy},
      {"bootstrap", &Config::bootstrap},
      {"launch", &Config::launch},
      {"attachTarget", &Config::attachTarget},
      {"attachImage", &Config::attachImage},
      {"attachTitle", &Config::attachTitle},
  };
  for (const auto& member : v.get_object()) {
    std::string_view key = member.key();
    if (equalFold(key, "env")) {
      setList(c.env, member.value());
      continue;
    }
    for (const auto& [name, field] : strings) {
      if (equalFold(key, name)) setString(c.*field, member.value());
    }
  }
  return c;
}

boost::json::value parseLenient(std::string_view text, boost::system::error_code& ec) {
  boost::json::parse_options opt;
  opt.allow_invalid_utf8 = true;
  return boost::json::parse(text, ec, {}, opt);
}

std::string EncodeConfig(const Config& config) {
  std::string out;
  jsonw::Writer w(out);
  writeConfig(w, config);
  return out;
}

Config DecodeConfig(std::string_view json) {
  boost::system::error_code ec;
  auto v = parseLenient(json, ec);
  return ec ? Config{} : configFromValue(v);
}

}  // namespace hv::sessmeta
