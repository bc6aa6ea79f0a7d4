// A JSON document as the agents' settings files hold it, read and written without changing what
// the installers do not touch: every number keeps the text it was written with (no value passes
// through a double), and the encoding is the files' one layout.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/system/result.hpp>

namespace hv::agenthooks {

struct Member;

struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object };

  static Value String(std::string text);
  static Value Int(long long n);
  static Value Array(std::vector<Value> items);
  static Value Object();

  bool IsObject() const { return kind == Kind::Object; }
  bool IsArray() const { return kind == Kind::Array; }
  bool IsString() const { return kind == Kind::String; }

  // Object members. Find gives null when the key is absent (or this is no object); Set replaces
  // or adds; members stay sorted by the bytes of their keys.
  const Value* Find(std::string_view key) const;
  void Set(std::string key, Value value);
  void Erase(std::string_view key);

  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;             // String: the decoded text; Number: the literal as written
  std::vector<Value> items;     // Array
  std::vector<Member> members;  // Object: unique keys, sorted
};

struct Member {
  std::string key;
  Value value;
};

// Parses one JSON text. A key given twice keeps its last value. Text that is not valid UTF-8 is
// refused, since writing it again would change its bytes.
boost::system::result<Value> ParseJSON(std::string_view text);

// Two-space indentation, ": " after keys, "{}" and "[]" when empty, keys sorted at every level,
// strings with the HTML-safe escapes (< > & as \u003c \u003e \u0026), and one final line feed.
std::string EncodeSettings(const Value& document);

}  // namespace hv::agenthooks
