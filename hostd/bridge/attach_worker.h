// The attach-worker mode of the host agent's executable: "attach-console <pid>" mirrors the
// console of a shell as an append-only terminal log on standard output (the rows up to the cursor
// once, then new rows as the cursor moves down, the cursor's row rewritten in place while it
// changes) and types what arrives on standard input into it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/conapi/conapi.h"

namespace hv::hostd {

// With the arguments "attach-console" and a process id, runs the worker and ends the process
// with its status (2 for a bad process id); otherwise returns false.
bool maybeRunAttachConsole(int argc, char** argv);

// Mirrors the console of `pid` until it closes or standard output breaks: 0; 1 when the console
// cannot be attached.
int runAttachConsole(int pid);

// Output collected in a 65,536-byte buffer and written to `sink` when full or flushed.
class OutWriter {
 public:
  static constexpr std::size_t kSize = 65536;
  // Writes all of the bytes or fails.
  using Sink = std::function<bool(std::string_view)>;
  explicit OutWriter(Sink sink) : sink_(std::move(sink)) { buf_.reserve(kSize); }
  void Write(std::string_view bytes);
  // False when any write since the start failed.
  bool Flush();

 private:
  Sink sink_;
  std::string buf_;
  bool failed_ = false;
};

// The colour sequence of attribute `a`: ESC [0;<fg>;<bg>m.
void appendSGR(std::string& out, std::uint16_t a);
// One row as text with colour sequences, without its trailing blank cells.
std::string renderRow(std::span<const conapi::CharInfo> row);

class Mirror {
 public:
  Mirror(conapi::Console& console, OutWriter& out) : con_(console), out_(out) {}
  // Clears the remote screen and writes the rows up to the cursor.
  void Seed();
  // One poll of the console: false when the console or the output failed.
  bool Frame();

 private:
  conapi::Console& con_;
  OutWriter& out_;
  int committed_ = 0;
  std::string live_;
  int lastX_ = -1;
};

// Standard input a byte at a time through a 4,096-byte buffer; `read` fills it (<= 0 ends it).
class ByteReader {
 public:
  using Read = std::function<long(char* buf, std::size_t size)>;
  explicit ByteReader(Read read) : read_(std::move(read)) {}
  std::optional<std::uint8_t> Next();

 private:
  Read read_;
  char buf_[4096];
  std::size_t at_ = 0, end_ = 0;
  bool ended_ = false;
};

// Turns terminal input into key presses of the console until the input ends.
void injectLoop(ByteReader& in, conapi::Console& console);

}  // namespace hv::hostd
