// Reading JSON records the way Go's encoding/json fills a struct: member names match the field
// names without regard to ASCII case, null leaves a field as it is, and a value of the wrong type
// makes the whole record undecodable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace hv::jsonw {

bool equalFoldASCII(std::string_view a, std::string_view b);

// Each returns false for a value of another type; null is accepted and changes nothing.
bool readString(const boost::json::value& v, std::string* out);
// Integers only, as Go's int: no fraction or exponent forms, no values beyond 64 bits.
bool readInt(const boost::json::value& v, std::int64_t* out);
bool readBool(const boost::json::value& v, bool* out);

// A T filled from `v` as Go fills a struct: null leaves T as it is, anything but an object fails,
// and `member(key, value, t)` reads each member (false for a wrong type fails the whole value).
template <typename T, typename Member>
std::optional<T> decodeGoObject(const boost::json::value& v, Member member) {
  T t{};
  if (v.is_null()) return t;
  if (!v.is_object()) return std::nullopt;
  bool ok = true;
  for (const auto& [key, value] : v.get_object()) ok = member(key, value, t) && ok;
  if (!ok) return std::nullopt;
  return t;
}

}  // namespace hv::jsonw
