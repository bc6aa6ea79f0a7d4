// The four records of the local session protocol and their JSON forms. Writers keep the key
// order and omit-when-empty rules; readers ignore unknown keys, read missing keys and null as
// empty, and refuse a value of the wrong JSON type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/result.hpp>

namespace hv::ipc {

struct Request {
  std::string op;
  std::string token;
  std::string id;
  std::string shell;
  std::string proxy;
  int cols = 0;
  int rows = 0;
  bool events = false;
  std::vector<std::string> argv;
  std::string cmdLine;
  std::string cwd;
  std::vector<std::string> env;
  std::string agent;
  std::string event;
  std::string text;
  std::string app;
};

struct SessionInfo {
  std::string id;
  std::string shell;
  bool attached = false;
  std::int64_t ageSecs = 0;
  std::int64_t idleSecs = 0;
  std::string foregroundApp;
  int fgPid = 0;
};

struct Response {
  bool ok = false;
  int protoVersion = 0;
  std::int64_t build = 0;
  std::string binHash;
  std::string error;
  bool gone = false;
  std::string id;
  bool resumed = false;
  std::vector<SessionInfo> sessions;
};

// The daemon's refusal of an op it does not know (an older daemon), exactly as it sends it.
inline constexpr std::string_view kUnknownOpError = "unknown op";
inline bool RefusedAsUnknownOp(const Response& r) {
  return !r.ok && r.error == kUnknownOpError;
}

struct SessionEvent {
  std::string type;
  std::string app;
  std::string agent;
  std::string event;
  std::string text;
  std::string session;
  bool replay = false;
  bool attached = false;
};

// Compact JSON without a line feed.
std::string Encode(const Request& r);
std::string Encode(const Response& r);
std::string Encode(const SessionInfo& s);
std::string Encode(const SessionEvent& e);

// Decoding errors (syntax, not an object, wrong value type, integer out of range) are values.
template <typename T>
boost::system::result<T> Decode(std::string_view json);

extern template boost::system::result<Request> Decode<Request>(std::string_view);
extern template boost::system::result<Response> Decode<Response>(std::string_view);
extern template boost::system::result<SessionInfo> Decode<SessionInfo>(std::string_view);
extern template boost::system::result<SessionEvent> Decode<SessionEvent>(std::string_view);

}  // namespace hv::ipc
