// The benchmark's side of a file channel and of a raw TCP stream: blocking sockets, one large
// receive buffer, frames parsed in place, every byte counted and checksummed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::files_bench {

// A 64-bit checksum of a byte stream, the same however the stream is cut into pieces.
class StreamSum {
 public:
  void Add(std::string_view bytes);
  std::uint64_t Value() const;
  std::uint64_t Bytes() const { return bytes_; }

 private:
  void word(std::uint64_t w);
  std::uint64_t h_ = 0x9E3779B97F4A7C15ull;
  std::uint64_t bytes_ = 0;
  unsigned char tail_[8];
  std::size_t tailLen_ = 0;
};

StreamSum SumOf(std::string_view bytes);

// Connects to "127.0.0.1:port" (retrying for a second while the listener starts); -1 on failure.
int DialLoopback(const std::string& address);

// Reads to the end of the stream into `sum`; false on a read error.
bool DrainRaw(int fd, StreamSum& sum);
// Writes all of `data`; false on error.
bool SendAll(int fd, std::string_view data);

// A client of the file channel.
class Channel {
 public:
  explicit Channel(int fd);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  struct Frame {
    std::uint8_t type = 0;
    std::string_view payload;  // valid until the next call
  };
  // The next frame; type 0 when the stream ended or failed.
  Frame Next();
  bool Request(std::string_view json);
  bool Data(std::uint32_t id, std::string_view content);

  struct Result {
    bool ok = false;
    std::string error;
    std::int64_t size = 0;  // the meta frame's size
    double firstByteSeconds = 0;
  };
  // Reads rel of root from `offset` (len 0: to the end) as the desktop client does: a window of
  // 32 frames, 16 more after every 16 received. Content goes into `sum`.
  Result Read(std::uint32_t id, std::string_view root, std::string_view rel, StreamSum& sum,
              std::int64_t offset = 0, std::int64_t len = 0);
  // Uploads `data` as rel/name, sending as credit allows.
  Result Upload(std::uint32_t id, std::string_view root, std::string_view rel,
                std::string_view name, std::string_view data);

 private:
  bool fill(std::size_t need);
  // Frames until the op's end; `onFrame` sees every other frame and may give up with a reason.
  Result untilEnd(const std::function<std::string(const Frame&)>& onFrame);
  int fd_;
  std::vector<char> buf_;
  std::size_t begin_ = 0, end_ = 0;
};

}  // namespace hv::files_bench
