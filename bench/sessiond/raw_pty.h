// A program in a pseudo-terminal read with plain system calls: the baseline the daemon is measured
// against, and the terminal the peer programs (script, dtach, tmux) draw into. Its output can be
// read by several plain readers: none of them is faster everywhere, so a ceiling is the best of
// them all.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <iterator>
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

// One timed run: MB/s, and what went wrong with the output ("" when nothing).
struct TimedRun {
  double rate = 0;
  std::string fault;
};

// Plain readers of a program's output in a pty, run one at a time in turn between a benchmark's
// other runs, so that they meet the same load on the machine; each one's best is kept. The pty's
// own work bounds them all: the fastest is the limit, and a path no slower than the slowest of
// them is as fast as the pty lets it be (pty-bound).
class PtyReaders {
 public:
  explicit PtyReaders(std::function<TimedRun(PtyReader)> run) : run_(std::move(run)) {}

  // One round of a benchmark's `others` runs: each after the next reader's run, and readers on in
  // turn until each has run once in the round.
  void Round(std::size_t others, const std::function<void(std::size_t)>& runOther);
  double Best(PtyReader reader) const { return entries_[index(reader)].best; }
  double Ceiling() const;
  double Slowest() const;
  bool Bounds(double rate) const { return rate >= Slowest(); }
  // "blocking reads 30.1, polled reads 28.7, ..." (MB/s), with the runs each.
  std::string Figures() const;
  // "<reader>: <fault>" of every run that lost or changed output.
  const std::vector<std::string>& Faults() const { return faults_; }

 private:
  struct Entry {
    double best = 0;
    int runs = 0;
  };
  static std::size_t index(PtyReader reader) { return static_cast<std::size_t>(reader); }
  void runNext();

  std::function<TimedRun(PtyReader)> run_;
  std::vector<Entry> entries_ = std::vector<Entry>(std::size(kPtyReaders));
  std::size_t next_ = 0;
  std::vector<std::string> faults_;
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
