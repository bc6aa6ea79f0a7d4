// A program in a pseudo-terminal read with plain system calls: the baseline the daemon is measured
// against, and the terminal the peer programs (script, dtach, tmux) draw into. Its output can be
// read by several plain readers: none of them is faster everywhere, so a ceiling is the best of
// them all.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::bench {

// How a plain reader takes a pty's output.
enum class PtyReader {
  blocking,   // blocking reads of 64 KiB
  polled,     // poll, then reads until none is ready, as an event loop does
  handedOff,  // blocking reads on a thread of their own, each handed to the caller's thread
};
inline constexpr PtyReader kPtyReaders[] = {PtyReader::blocking, PtyReader::polled,
                                            PtyReader::handedOff};
const char* describe(PtyReader reader);

// The best run of each plain reader over a benchmark's runs. The pty's own work bounds them all:
// a path no slower than the slowest of them is as fast as the pty lets it be (pty-bound).
class PtyReaders {
 public:
  void Add(PtyReader reader, double rate);
  double Ceiling() const;
  double Slowest() const;
  bool Bounds(double rate) const { return rate >= Slowest(); }
  // "blocking reads 30.1, polled reads 28.7, ..." (MB/s).
  std::string Figures() const;

 private:
  std::vector<std::pair<PtyReader, double>> best_;
};

class RawPty {
 public:
  RawPty(const std::vector<std::string>& argv, const std::vector<std::string>& env, int cols = 120,
         int rows = 30);
  ~RawPty();
  RawPty(const RawPty&) = delete;
  RawPty& operator=(const RawPty&) = delete;

  bool Started() const { return pid_ > 0; }
  // Reads until the terminal's other side is gone, handing each read to `sink` (on this thread)
  // when given; returns the byte count.
  std::size_t DrainToEnd(PtyReader reader = PtyReader::blocking,
                         const std::function<void(std::string_view)>& sink = {});
  void Write(std::string_view bytes);
  // Reads until `byte` arrives; false on end or after `limit`.
  bool ReadUntilByte(char byte, std::chrono::milliseconds limit);

 private:
  int master_ = -1;
  pid_t pid_ = -1;
};

}  // namespace hv::bench
