#include "internal/files/wire.h"

#include <utility>
#include <variant>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "internal/jsonw/jsonw.h"

namespace hv::files {

namespace {

namespace json = boost::json;
using jsonw::OmitEmpty;

bool read(const json::value& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get_string();
  return true;
}

bool read(const json::value& v, bool& out) {
  if (!v.is_bool()) return false;
  out = v.get_bool();
  return true;
}

// Integers only, in range of the field.
template <typename Int>
requires std::is_integral_v<Int>
bool read(const json::value& v, Int& out) {
  if (!v.is_int64() && !v.is_uint64()) return false;
  error_code ec;
  out = v.to_number<Int>(ec);
  return !ec;
}

}  // namespace

bool clientFrameAllowed(std::uint8_t type, std::uint32_t length) {
  if (type == FrameRequest) return length >= 1 && length <= kMaxRequestBytes;
  if (type == FrameData) return length >= kOpIdBytes && length <= kMaxDataPayload;
  return false;
}

Result<FileReq> decodeRequest(std::string_view text) {
  using Field = std::variant<std::string FileReq::*, std::uint32_t FileReq::*,
                             std::int64_t FileReq::*, bool FileReq::*>;
  static constexpr std::pair<std::string_view, Field> kFields[] = {
      {"op", &FileReq::op},
      {"id", &FileReq::id},
      {"root", &FileReq::root},
      {"rel", &FileReq::rel},
      {"offset", &FileReq::offset},
      {"len", &FileReq::len},
      {"window", &FileReq::window},
      {"n", &FileReq::n},
      {"name", &FileReq::name},
      {"size", &FileReq::size},
      {"overwrite", &FileReq::overwrite},
  };
  error_code ec;
  const json::value v = json::parse(json::string_view(text.data(), text.size()), ec);
  const json::object* o = ec ? nullptr : v.if_object();
  if (!o) return Errc::malformed_request;
  FileReq r;
  for (const auto& [key, field] : kFields) {
    const json::value* value = o->if_contains(key);
    if (!value || value->is_null()) continue;
    if (!std::visit([&](auto member) { return read(*value, r.*member); }, field)) {
      return Errc::malformed_request;
    }
  }
  return r;
}

std::string encodeMeta(const MetaMsg& m) {
  std::string out;
  jsonw::Writer w(out);
  w.BeginObject().Key("id").Uint(m.id);
  w.Field("ok", true).Field("size", m.size).Field("mime", m.mime, OmitEmpty);
  w.Field("mtime", m.mtime, OmitEmpty).Field("name", m.name, OmitEmpty);
  w.Field("dir", m.dir, OmitEmpty).Field("text", m.text, OmitEmpty).EndObject();
  return out;
}

std::string encodeEnd(std::uint32_t id, std::string_view error) {
  std::string out;
  jsonw::Writer w(out);
  w.BeginObject().Key("id").Uint(id);
  w.Field("ok", error.empty()).Field("error", error, OmitEmpty).EndObject();
  return out;
}

std::string encodeCredit(std::uint32_t id, std::int64_t n) {
  std::string out;
  jsonw::Writer w(out);
  w.BeginObject().Key("id").Uint(id);
  w.Field("n", n).EndObject();
  return out;
}

std::array<std::uint8_t, kOpIdBytes> encodeOpId(std::uint32_t id) {
  return {static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
          static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
}

std::uint32_t decodeOpId(std::string_view p) {
  auto byte = [&](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(p[i])}; };
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

}  // namespace hv::files
