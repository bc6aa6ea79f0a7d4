// Pieces every provider's notification parser uses: the agents' JSON payloads, the length limit
// of a shown text, and Claude's transcript, from which a turn's last answer is read.
#pragma once

#include <chrono>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

namespace hv::agenthooks {

// A text longer than this many characters (code points) is cut and "…" appended.
inline constexpr std::size_t kTextLimit = 180;
std::string shortenText(std::string_view text);

// The string members of a JSON object payload. A payload that does not parse, and members that
// are missing or not strings, read as "".
class Payload {
 public:
  explicit Payload(std::string_view json);
  std::string operator[](std::string_view key) const;

 private:
  boost::json::object object_;
};

// The payload's `key`, or its working folder "cwd" when that is empty, shortened.
std::string shownText(const Payload& payload, std::string_view key);

// The first argument that is neither empty nor one of `skip`; "" when there is none.
std::string firstArgExcept(std::span<const std::string> args,
                           std::initializer_list<std::string_view> skip);

struct TranscriptTimings {
  std::chrono::milliseconds pause{150};  // between two looks at the transcript's size
};

// The agent may still be writing the transcript when its hook runs: waits until its size stays
// the same (at most 12 looks, `pause` apart), then reads the last answer. "" for an empty path.
std::string lastAssistantText(const std::string& path, TranscriptTimings timings);

// The first non-empty text item of the last assistant line of a JSON Lines transcript, trimmed
// and shortened; "" when there is none or the file cannot be read. Reads from the end, so a long
// transcript costs only its tail.
std::string readLastAssistantText(const std::string& path);

}  // namespace hv::agenthooks
