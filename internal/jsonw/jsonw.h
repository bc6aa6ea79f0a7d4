// A small JSON writer whose bytes match Go's encoding/json: HTML-safe string escapes, keys in the
// order the caller writes them, map keys sorted bytewise, integers exact and floats in the
// shortest form that reads back to the same value.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv::jsonw {

// Omit-when-empty, as Go's ",omitempty": "", 0, false, empty list or map leave the key out.
enum Omit { Always, OmitEmpty };

// Appends `s` as a JSON string: '"' and '\\' escaped, \n \r \t short escapes, other control
// characters (\b and \f included, as Go writes them) and '<' '>' '&' U+2028 U+2029 as \u00XX /
// \u2028 forms, each invalid UTF-8 byte as \ufffd, everything else as it is.
void AppendString(std::string& out, std::string_view s);
void AppendInt(std::string& out, std::int64_t v);
void AppendUint(std::string& out, std::uint64_t v);
// Shortest round-trip digits; exponent form (1e+21, 1e-07 written as 1e-7) outside [1e-6, 1e21)
// like Go. NaN and infinities are not JSON: the caller must not pass them (written as null).
void AppendFloat(std::string& out, double v);

// Writes one JSON value into `out`, tracking commas. Objects and arrays nest.
//
//   std::string s;
//   jsonw::Writer w(s);
//   w.BeginObject().Field("op", "hello").Field("id", id, jsonw::OmitEmpty).EndObject();
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  // Starts a member of the current object; the next value call writes its value.
  Writer& Key(std::string_view key);

  // Values (array elements, or the value after Key).
  Writer& String(std::string_view v);
  Writer& Int(std::int64_t v);
  Writer& Uint(std::uint64_t v);
  Writer& Float(double v);
  Writer& Bool(bool v);
  Writer& Null();
  // Already-encoded JSON, copied as it is.
  Writer& Raw(std::string_view json);

  // Object members with Go's omitempty rule.
  Writer& Field(std::string_view key, std::string_view v, Omit omit = Always);
  Writer& Field(std::string_view key, const char* v, Omit omit = Always);
  Writer& Field(std::string_view key, std::int64_t v, Omit omit = Always);
  Writer& Field(std::string_view key, int v, Omit omit = Always);
  Writer& Field(std::string_view key, bool v, Omit omit = Always);
  Writer& FloatField(std::string_view key, double v, Omit omit = Always);
  // A list of strings; an empty list is [] unless omitted (a Go nil slice would be null: callers
  // that need that use Null()).
  Writer& Field(std::string_view key, std::span<const std::string> v, Omit omit = Always);
  // A string map, keys sorted bytewise as Go does.
  Writer& Field(std::string_view key, const std::map<std::string, std::string>& v,
                Omit omit = Always);

 private:
  void beforeValue();
  std::string& out_;
  // One entry per open object or array: whether it already holds a member or element.
  std::vector<bool> hasItems_;
  bool afterKey_ = false;
};

}  // namespace hv::jsonw
