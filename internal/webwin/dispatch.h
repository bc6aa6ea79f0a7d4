// The table of backend methods a page may call by name: each with its argument types, checked
// before the method runs, and its result as JSON or an error text the page sees unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

#include "internal/sys/errors.h"
#include "internal/webwin/call_pool.h"

namespace hv::webwin {

namespace json = boost::json;
using CallResult = sys::TextResult<json::value>;

// Argument types as the page sees them: a string, an integral number, true or false, an object.
enum class ArgType { text, integer, boolean, object };
// "text", "int", "bool", "object".
std::string_view ArgTypeName(ArgType t);

// What a call answers: null, a string, a boolean, or any other JSON value (lists, records).
enum class ResultKind { none, text, boolean, value };

struct Method {
  std::string name;
  std::vector<ArgType> args;
  ResultKind result = ResultKind::none;
  bool rejects = false;                                  // may answer an error of its own
  std::function<CallResult(const json::array&)> invoke;  // arguments already checked
  // Runs on the thread that receives the page's calls, in the order they arrive; must not block.
  bool ordered = false;
};

namespace detail {

template <typename T>
struct arg;
template <>
struct arg<std::string> {
  static constexpr ArgType type = ArgType::text;
  static std::string from(const json::value& v) { return std::string(v.get_string()); }
};
template <>
struct arg<std::int64_t> {
  static constexpr ArgType type = ArgType::integer;
  static std::int64_t from(const json::value& v);
};
template <>
struct arg<bool> {
  static constexpr ArgType type = ArgType::boolean;
  static bool from(const json::value& v) { return v.get_bool(); }
};
template <>
struct arg<json::object> {
  static constexpr ArgType type = ArgType::object;
  static json::object from(const json::value& v) { return v.get_object(); }
};

template <typename R>
struct result {
  static constexpr ResultKind kind = std::is_same_v<R, void>          ? ResultKind::none
                                     : std::is_same_v<R, std::string> ? ResultKind::text
                                     : std::is_same_v<R, bool>        ? ResultKind::boolean
                                                                      : ResultKind::value;
  static constexpr bool rejects = false;
};
template <typename R>
struct result<sys::TextResult<R>> {
  static constexpr ResultKind kind = result<R>::kind;
  static constexpr bool rejects = true;
};

template <typename R, typename F, typename Args, std::size_t... I>
CallResult call(F& fn, const json::array& args, std::index_sequence<I...>) {
  if constexpr (std::is_same_v<R, void>) {
    fn(arg<std::tuple_element_t<I, Args>>::from(args[I])...);
    return json::value();
  } else if constexpr (result<R>::rejects) {
    auto r = fn(arg<std::tuple_element_t<I, Args>>::from(args[I])...);
    if (!r) return r.error();
    if constexpr (std::is_void_v<typename R::value_type>) {
      return json::value();
    } else {
      return json::value_from(std::move(*r));
    }
  } else {
    return json::value_from(fn(arg<std::tuple_element_t<I, Args>>::from(args[I])...));
  }
}

}  // namespace detail

class Dispatch {
 public:
  // Registers `fn` under `name`, replacing an earlier one. Its parameters (std::string,
  // std::int64_t, bool, json::object) give the argument types; its result is void, std::string,
  // bool, a json::value, or sys::TextResult of one of these for methods that can fail.
  template <typename R, typename... A>
  void Add(std::string name, std::function<R(A...)> fn) {
    using Args = std::tuple<std::decay_t<A>...>;
    Method m{name,
             {detail::arg<std::decay_t<A>>::type...},
             detail::result<R>::kind,
             detail::result<R>::rejects,
             [fn = std::move(fn)](const json::array& args) mutable {
               return detail::call<R, decltype(fn), Args>(fn, args,
                                                          std::index_sequence_for<A...>{});
             }};
    methods_[std::move(name)] = std::move(m);
  }
  template <typename F>
  void Add(std::string name, F fn) {
    Add(std::move(name), std::function(std::move(fn)));
  }
  // The same for a method whose calls must take effect in the order the page made them (input to
  // a session): it runs at once on the receiving thread, so it only queues and never blocks.
  template <typename F>
  void AddOrdered(std::string name, F fn) {
    Add(name, std::move(fn));
    methods_[name].ordered = true;
  }

  // Checks the arguments against the method's types, then runs it on the calling thread. Errors:
  // "unknown method <name>", "<name>: takes N arguments, got M", "<name>: argument K must be
  // <type>", or the method's own.
  CallResult Call(std::string_view name, const json::array& args) const;
  // Runs a call as its method wants: an ordered one here and now, any other on a thread of
  // `pool`; `answer` gets the result on that thread.
  void Run(CallPool& pool, std::string name, json::array args,
           std::function<void(CallResult)> answer) const;

  const std::map<std::string, Method, std::less<>>& Methods() const { return methods_; }

 private:
  std::map<std::string, Method, std::less<>> methods_;
};

// A call's answer as JSON text: {"ok":true,"value":...} or {"ok":false,"error":"..."}, with
// "id" first when `id` is given.
std::string ReplyJSON(const CallResult& r, const json::value* id = nullptr);

}  // namespace hv::webwin
