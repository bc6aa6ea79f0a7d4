// The file channel's frames and records: what a client sends (request and data frames) and
// what the host answers (meta, data, end and credit frames).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/files/errors.h"
#include "internal/files/service.h"

namespace hv::files {

enum FrameType : std::uint8_t {
  FrameRequest = 0x10,  // client: a FileReq
  FrameMeta = 0x11,     // host: an op's MetaMsg
  FrameData = 0x12,     // both: the op id, then content
  FrameEnd = 0x13,      // host: an op's end record
  FrameCredit = 0x14,   // host: more data frames an upload may send
};

inline constexpr std::size_t kMaxRequestBytes = 4096;
inline constexpr std::size_t kMaxChunk = 65536;
// A data frame: the op id, then at most kMaxChunk content bytes.
inline constexpr std::size_t kOpIdBytes = 4;
inline constexpr std::size_t kMaxDataPayload = kOpIdBytes + kMaxChunk;

// Whether a client may send a frame of `type` with `length` payload bytes: requests of 1 to
// 4,096 bytes and data frames of 4 to 65,540 bytes; nothing else.
bool clientFrameAllowed(std::uint8_t type, std::uint32_t length);

// The request record. Keys other than op and id may be missing (zero or empty).
struct FileReq {
  std::string op;
  std::uint32_t id = 0;
  std::string root;
  std::string rel;
  std::int64_t offset = 0;
  std::int64_t len = 0;
  std::int64_t window = 0;
  std::int64_t n = 0;
  std::string name;
  std::int64_t size = 0;
  bool overwrite = false;
};

// A request frame's JSON. Values of the wrong type ("id":"5", an id outside 0..2^32-1, a
// fraction where an integer belongs) fail the whole record; unknown keys and null are ignored.
Result<FileReq> decodeRequest(std::string_view json);

// The meta record: id, ok (always true), size, then mime, mtime, name, dir, text when set.
struct MetaMsg {
  std::uint32_t id = 0;
  std::int64_t size = 0;
  std::string mime;
  std::int64_t mtime = 0;
  std::string name;
  bool dir = false;
  bool text = false;
};
std::string encodeMeta(const MetaMsg& m);
// The end record: ok is whether `error` is empty; error left out when empty.
std::string encodeEnd(std::uint32_t id, std::string_view error);
std::string encodeCredit(std::uint32_t id, std::int64_t n);

std::array<std::uint8_t, kOpIdBytes> encodeOpId(std::uint32_t id);
std::uint32_t decodeOpId(std::string_view payload);

}  // namespace hv::files
