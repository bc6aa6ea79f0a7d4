// The messages of the signaling connection: the envelope {"type","reqId","payload"} of every
// request and answer, and the payloads of the request types.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

namespace hv::hostd {

// Incoming messages larger than this end the connection.
inline constexpr std::size_t kSignalReadLimit = 32768;

struct SigMsg {
  std::string type;
  std::string reqId;
  boost::json::value payload;  // null when absent
};

// The envelope as Go fills its struct (keys without regard to case, null leaves a field empty); a
// text that is not such an object, or one whose `type` or `reqId` is not a string, is nullopt.
std::optional<SigMsg> decodeSigMsg(std::string_view text);

// Whether `type` may be dispatched at all: 4 to 15 bytes.
bool plausibleSigType(std::string_view type);

// {"type":"answer","reqId":..,"payload":..}; the payload (encoded JSON) left out when empty.
std::string encodeAnswer(std::string_view reqId, std::string_view payload);

// Payloads are read with the members that decode; a member that is missing or of another type
// stays empty, and a payload that is no object leaves everything empty.
struct KillArgs {
  std::string sessionId;
};
struct OfferArgs {
  std::vector<std::string> candidates;  // an element that is not a string reads as ""
};
struct FolderOpArgs {
  std::string path, root, rel, name;
};
struct FilesRootsArgs {
  std::string session;
};
struct AgentNotifyArgs {
  bool on = false;
};

KillArgs decodeKillArgs(const boost::json::value& payload);
OfferArgs decodeOfferArgs(const boost::json::value& payload);
FolderOpArgs decodeFolderOpArgs(const boost::json::value& payload);
FilesRootsArgs decodeFilesRootsArgs(const boost::json::value& payload);
AgentNotifyArgs decodeAgentNotifyArgs(const boost::json::value& payload);

// A list as Go's %v prints it, "[a b c]", with items that hold blanks, quotes or control bytes
// quoted as Go quotes them.
std::string goList(const std::vector<std::string>& items);

}  // namespace hv::hostd
