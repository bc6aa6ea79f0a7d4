#include "hostd/bridge/control_msg.h"

#include <limits>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace hv::hostd {
namespace {

namespace json = boost::json;

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool readString(const json::value& v, std::string* out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  *out = std::string(v.get_string());
  return true;
}

// Integers only, as Go's int: no fraction or exponent forms, no values beyond 64 bits.
bool readInt(const json::value& v, std::int64_t* out) {
  if (v.is_null()) return true;
  if (v.is_int64()) {
    *out = v.get_int64();
    return true;
  }
  if (v.is_uint64() && v.get_uint64() <= std::numeric_limits<std::int64_t>::max()) {
    *out = static_cast<std::int64_t>(v.get_uint64());
    return true;
  }
  return false;
}

}  // namespace

std::optional<ControlMsg> decodeControlMsg(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(json::string_view(text.data(), text.size()), ec);
  if (ec) return std::nullopt;
  ControlMsg m;
  if (v.is_null()) return m;
  if (!v.is_object()) return std::nullopt;
  bool ok = true;
  for (const auto& [key, value] : v.get_object()) {
    if (equalFoldASCII(key, "type")) {
      ok = readString(value, &m.type) && ok;
    } else if (equalFoldASCII(key, "data")) {
      ok = readString(value, &m.data) && ok;
    } else if (equalFoldASCII(key, "cols")) {
      ok = readInt(value, &m.cols) && ok;
    } else if (equalFoldASCII(key, "rows")) {
      ok = readInt(value, &m.rows) && ok;
    }
  }
  if (!ok) return std::nullopt;
  return m;
}

std::optional<ipc::Frame> frameForText(std::string_view text) {
  auto m = decodeControlMsg(text);
  if (!m) return ipc::Frame{ipc::FrameData, std::string(text)};
  if (m->type == "input" && !m->data.empty()) return ipc::Frame{ipc::FrameData, m->data};
  if (m->type == "resize" && m->cols >= 1 && m->rows >= 1) {
    return ipc::Frame{ipc::FrameResize,
                      ipc::ResizePayload(static_cast<std::uint16_t>(m->cols & 0xffff),
                                         static_cast<std::uint16_t>(m->rows & 0xffff))};
  }
  return std::nullopt;
}

}  // namespace hv::hostd
