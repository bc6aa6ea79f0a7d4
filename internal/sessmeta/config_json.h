// JSON form of Config, shared by the store and EncodeConfig / DecodeConfig.
#pragma once

#include <boost/json/value.hpp>

#include "internal/jsonw/jsonw.h"
#include "internal/sessmeta/sessmeta.h"

namespace hv::sessmeta {

void writeConfig(jsonw::Writer& w, const Config& config);
// Member names match without regard to ASCII case, later members win, wrong types are skipped.
Config configFromValue(const boost::json::value& v);
// Parse options for files and texts that may hold invalid UTF-8.
boost::json::value parseLenient(std::string_view text, boost::system::error_code& ec);

}  // namespace hv::sessmeta
