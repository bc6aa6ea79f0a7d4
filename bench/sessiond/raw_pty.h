// A program in a pseudo-terminal read with plain blocking calls: the baseline the daemon is
// measured against, and the terminal the peer programs (script, dtach, tmux) draw into.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::bench {

class RawPty {
 public:
  RawPty(const std::vector<std::string>& argv, const std::vector<std::string>& env, int cols = 120,
         int rows = 30);
  ~RawPty();
  RawPty(const RawPty&) = delete;
  RawPty& operator=(const RawPty&) = delete;

  bool Started() const { return pid_ > 0; }
  // Reads until the terminal's other side is gone, handing each read to `sink` when given;
  // returns the byte count.
  std::size_t DrainToEnd(const std::function<void(std::string_view)>& sink = {});
  void Write(std::string_view bytes);
  // Reads until `byte` arrives; false on end or after `limit`.
  bool ReadUntilByte(char byte, std::chrono::milliseconds limit);

 private:
  int master_ = -1;
  pid_t pid_ = -1;
};

}  // namespace hv::bench
