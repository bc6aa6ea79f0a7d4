// The pseudo-terminal a session's shell runs in, as the session sees it. The real one is
// PtyProcess (pty_linux.h); tests use an in-memory one.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>

#include "internal/net/byte_stream.h"

namespace hv::session {

namespace asio = boost::asio;
using net::error_code;
using net::Result;

inline constexpr int kDefaultCols = 120;
inline constexpr int kDefaultRows = 30;

// Every call is made on the executor the pty was started on.
class Pty {
 public:
  virtual ~Pty() = default;
  // Output of the shell; an error ends the session (the shell's side closed, or Close).
  virtual asio::awaitable<Result<std::size_t>> Read(asio::mutable_buffer buf) = 0;
  // Output that is already there, without waiting: 0 when there is none (or on an error, which
  // the next Read reports).
  virtual std::size_t TryRead(asio::mutable_buffer buf) = 0;
  // Input for the shell; waits while the terminal's input buffer is full. Errors are dropped.
  virtual asio::awaitable<void> Write(std::string_view data) = 0;
  virtual void Resize(int cols, int rows) = 0;
  // Idempotent; a pending Read then completes with an error.
  virtual void Close() = 0;
  // Process id of the shell; 0 when unknown.
  virtual int Pid() const = 0;
};

struct PtyStart {
  int cols = kDefaultCols;
  int rows = kDefaultRows;
  std::string cmdLine;           // a Windows command line; empty = the default shell
  std::vector<std::string> env;  // the complete environment, name=value
};

using PtyFactory =
    std::function<Result<std::unique_ptr<Pty>>(asio::any_io_executor, const PtyStart&)>;

}  // namespace hv::session
