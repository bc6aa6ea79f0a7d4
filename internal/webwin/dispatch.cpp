#include "internal/webwin/dispatch.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <boost/json/serialize.hpp>

namespace hv::webwin {
namespace {

// JavaScript numbers arrive as JSON integers, or as doubles when they are large.
bool isIntegral(const json::value& v) {
  if (v.is_int64()) return true;
  if (v.is_uint64())
    return v.get_uint64() <= std::uint64_t(std::numeric_limits<std::int64_t>::max());
  if (v.is_double()) {
    double d = v.get_double();
    return std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.007199254740992e15;
  }
  return false;
}

bool matches(ArgType t, const json::value& v) {
  switch (t) {
    case ArgType::text:
      return v.is_string();
    case ArgType::integer:
      return isIntegral(v);
    case ArgType::boolean:
      return v.is_bool();
    case ArgType::object:
      return v.is_object();
  }
  return false;
}

}  // namespace

std::int64_t detail::arg<std::int64_t>::from(const json::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) return static_cast<std::int64_t>(v.get_uint64());
  return static_cast<std::int64_t>(v.get_double());
}

std::string_view ArgTypeName(ArgType t) {
  switch (t) {
    case ArgType::text:
      return "text";
    case ArgType::integer:
      return "int";
    case ArgType::boolean:
      return "bool";
    case ArgType::object:
      return "object";
  }
  return "";
}

CallResult Dispatch::Call(std::string_view name, const json::array& args) const {
  auto it = methods_.find(name);
  if (it == methods_.end()) return sys::TextError{fmt::format("unknown method {}", name)};
  const Method& m = it->second;
  if (args.size() != m.args.size()) {
    return sys::TextError{
        fmt::format("{}: takes {} arguments, got {}", name, m.args.size(), args.size())};
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!matches(m.args[i], args[i])) {
      return sys::TextError{
          fmt::format("{}: argument {} must be {}", name, i + 1, ArgTypeName(m.args[i]))};
    }
  }
  return m.invoke(args);
}

void Dispatch::Run(CallPool& pool, std::string name, json::array args,
                   std::function<void(CallResult)> answer) const {
  auto it = methods_.find(name);
  if (it != methods_.end() && it->second.ordered) return answer(Call(name, args));
  pool.Post([this, name = std::move(name), args = std::move(args), answer = std::move(answer)] {
    answer(Call(name, args));
  });
}

std::string ReplyJSON(const CallResult& r, const json::value* id) {
  json::object o;
  if (id) o["id"] = *id;
  o["ok"] = bool(r);
  if (r) {
    o["value"] = *r;
  } else {
    o["error"] = r.error().text;
  }
  return json::serialize(o);
}

}  // namespace hv::webwin
