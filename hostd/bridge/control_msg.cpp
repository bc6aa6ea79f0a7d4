#include "hostd/bridge/control_msg.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "internal/jsonw/go_json.h"

namespace hv::hostd {
namespace json = boost::json;

std::optional<ControlMsg> decodeControlMsg(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(json::string_view(text.data(), text.size()), ec);
  if (ec) return std::nullopt;
  return jsonw::decodeGoObject<ControlMsg>(
      v, [](std::string_view key, const json::value& value, ControlMsg& m) {
        if (jsonw::equalFoldASCII(key, "type")) return jsonw::readString(value, &m.type);
        if (jsonw::equalFoldASCII(key, "data")) return jsonw::readString(value, &m.data);
        if (jsonw::equalFoldASCII(key, "cols")) return jsonw::readInt(value, &m.cols);
        if (jsonw::equalFoldASCII(key, "rows")) return jsonw::readInt(value, &m.rows);
        return true;
      });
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
