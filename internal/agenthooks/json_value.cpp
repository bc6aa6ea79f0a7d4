#include "internal/agenthooks/json_value.h"

#include <algorithm>
#include <cstdint>

#include <boost/json/basic_parser_impl.hpp>

#include "internal/agenthooks/errors.h"
#include "internal/jsonw/indent.h"
#include "internal/jsonw/jsonw.h"

namespace hv::agenthooks {
namespace {

using boost::json::string_view;
using boost::system::error_code;

// Builds a Value from the parser's events. Containers under construction sit on a stack, with
// the pending key of every open object on a second one.
class TreeBuilder {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return open(Value::Object()); }
  bool on_object_end(std::size_t, error_code&) { return close(); }
  bool on_array_begin(error_code&) { return open(Value::Array({})); }
  bool on_array_end(std::size_t, error_code&) { return close(); }
  bool on_key_part(string_view s, std::size_t, error_code&) { return append(s); }
  bool on_key(string_view s, std::size_t, error_code&) {
    part_.append(s.data(), s.size());
    keys_.push_back(std::move(part_));
    part_.clear();
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) { return append(s); }
  bool on_string(string_view s, std::size_t, error_code&) {
    part_.append(s.data(), s.size());
    return add(Value::String(take()));
  }
  bool on_number_part(string_view s, error_code&) { return append(s); }
  bool on_int64(std::int64_t, string_view s, error_code&) { return number(s); }
  bool on_uint64(std::uint64_t, string_view s, error_code&) { return number(s); }
  bool on_double(double, string_view s, error_code&) { return number(s); }
  bool on_bool(bool b, error_code&) {
    Value v;
    v.kind = Value::Kind::Bool;
    v.boolean = b;
    return add(std::move(v));
  }
  bool on_null(error_code&) { return add(Value()); }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

  Value root;

 private:
  bool append(string_view s) {
    part_.append(s.data(), s.size());
    return true;
  }
  std::string take() {
    std::string s = std::move(part_);
    part_.clear();
    return s;
  }
  bool number(string_view s) {
    part_.append(s.data(), s.size());
    Value v;
    v.kind = Value::Kind::Number;
    v.text = take();
    return add(std::move(v));
  }
  bool open(Value container) {
    open_.push_back(std::move(container));
    return true;
  }
  bool close() {
    Value done = std::move(open_.back());
    open_.pop_back();
    return add(std::move(done));
  }
  bool add(Value v) {
    if (open_.empty()) {
      root = std::move(v);
    } else if (Value& parent = open_.back(); parent.IsObject()) {
      parent.Set(std::move(keys_.back()), std::move(v));
      keys_.pop_back();
    } else {
      parent.items.push_back(std::move(v));
    }
    return true;
  }

  std::vector<Value> open_;
  std::vector<std::string> keys_;
  std::string part_;  // the string, key or number read so far
};

void write(jsonw::Writer& w, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      w.Null();
      break;
    case Value::Kind::Bool:
      w.Bool(v.boolean);
      break;
    case Value::Kind::Number:
      w.Raw(v.text);
      break;
    case Value::Kind::String:
      w.String(v.text);
      break;
    case Value::Kind::Array:
      w.BeginArray();
      for (const Value& item : v.items) write(w, item);
      w.EndArray();
      break;
    case Value::Kind::Object:
      w.BeginObject();
      for (const Member& m : v.members) {
        w.Key(m.key);
        write(w, m.value);
      }
      w.EndObject();
      break;
  }
}

// The first member whose key is not below `key`; works on const and mutable member lists.
template <typename Members>
auto keyBound(Members& members, std::string_view key) {
  return std::lower_bound(
      members.begin(), members.end(), key,
      [](const Member& m, std::string_view k) { return std::string_view(m.key) < k; });
}

}  // namespace

Value Value::String(std::string text) {
  Value v;
  v.kind = Kind::String;
  v.text = std::move(text);
  return v;
}

Value Value::Int(long long n) {
  Value v;
  v.kind = Kind::Number;
  v.text = std::to_string(n);
  return v;
}

Value Value::Array(std::vector<Value> items) {
  Value v;
  v.kind = Kind::Array;
  v.items = std::move(items);
  return v;
}

Value Value::Object() {
  Value v;
  v.kind = Kind::Object;
  return v;
}

const Value* Value::Find(std::string_view key) const {
  auto it = keyBound(members, key);
  return it != members.end() && it->key == key ? &it->value : nullptr;
}

void Value::Set(std::string key, Value value) {
  auto it = keyBound(members, key);
  if (it != members.end() && it->key == key) {
    it->value = std::move(value);
  } else {
    members.insert(it, Member{std::move(key), std::move(value)});
  }
}

void Value::Erase(std::string_view key) {
  auto it = keyBound(members, key);
  if (it != members.end() && it->key == key) members.erase(it);
}

boost::system::result<Value> ParseJSON(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = 1000;
  boost::json::basic_parser<TreeBuilder> parser(options);
  error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec || used != text.size()) return make_error_code(Errc::invalid_json);
  return std::move(parser.handler().root);
}

std::string EncodeSettings(const Value& document) {
  std::string compact;
  jsonw::Writer w(compact);
  write(w, document);
  return jsonw::IndentJSON(compact, "  ") + "\n";
}

}  // namespace hv::agenthooks
