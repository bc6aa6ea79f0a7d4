// The client side of one file channel: one operation at a time, each a read or an upload with
// the host's flow control.
//
// A transfer with credit, from the call to the host's end frame:
//  1. the operation takes the operation lock (a second transfer to the host waits) and the next
//     op id, from 1; a connection already shut down answers "channel closed" and sends nothing;
//  2. its request goes out as one frame, and then the cancel state is armed (a cancel made
//     earlier goes out right behind the request, where the host can match it); the write lock
//     keeps frames whole against a "cancel" that another call's thread sends;
//  3. a read asks for a window of 32 data frames and grants 16 more after every 16 it takes in;
//     each frame's content goes to the sink; a failing sink cancels the op, the read keeps
//     taking frames until the end and answers "local: " with the sink's text;
//  4. an upload sends nothing before the host's meta accepts it, then chunks of 64 KiB from one
//     buffer while it holds credit (grants are clamped to 1..128); a source that fails or ends
//     early cancels the op once and sends nothing more;
//  5. every frame either way resets the idle timer (60 s); an idle connection, one whose stream
//     failed, or one that lost the table's race is shut down once: it leaves the table (when the
//     table's entry is this one), its transport is closed, and it is never used again.
// Frames from the host are read up to 1 MiB of payload; anything larger fails the connection.
// The operations run on the connection's executor (one thread); shutdown and the cancel state
// may be used from any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "desktop/remote/host_stream.h"
#include "internal/co/sync.h"
#include "internal/files/wire.h"
#include "internal/net/buffered_stream.h"

namespace hv::desktop {

using sys::TextError;
using sys::TextResult;

class FileConn;

// Lets another task cancel the transfer that runs: armed with each attempt's connection and op id;
// once cancelled it stays cancelled, and an attempt armed later is cancelled at once.
class FileCancelState {
 public:
  void arm(std::shared_ptr<FileConn> c, std::uint32_t id);
  void disarm();
  void cancel();
  bool isCanceled();

 private:
  std::mutex mu_;
  bool canceled_ = false;
  std::shared_ptr<FileConn> c_;
  std::uint32_t id_ = 0;
};

// What a read's meta frame tells; fields the host left out stay 0 or empty.
struct FileMeta {
  std::int64_t size = 0;
  std::string mime;
  std::int64_t mtime = 0;
};

using OnMeta = std::function<void(const FileMeta&)>;
// One data frame's content as a read hands it on: a sink looks at it (it converts to a view), or
// takes the frame's bytes over instead of copying them.
struct FileChunk {
  std::string frame;  // the data frame's payload: the op id, then the content
  std::string_view content() const {
    return std::string_view(frame).substr(std::min(frame.size(), files::kOpIdBytes));
  }
  operator std::string_view() const { return content(); }
};
// Takes one data frame's content; an error cancels the read.
using FileSink = std::function<boost::asio::awaitable<TextResult<void>>(FileChunk&)>;
// Reads up to `want` bytes into `buf`: fewer only at the end of the source or on an error, which
// `failed` tells (an end before the announced size counts as one).
struct SourceRead {
  std::size_t n = 0;
  bool failed = false;
};
using FileSource = std::function<boost::asio::awaitable<SourceRead>(char* buf, std::size_t want)>;
using OnSent = std::function<void(std::size_t)>;

class FileConn : public std::enable_shared_from_this<FileConn> {
 public:
  static constexpr std::int64_t kWindow = 32;
  static constexpr int kCreditEvery = 16;
  static constexpr std::size_t kChunk = 65536;
  static constexpr std::size_t kMaxPayload = 1 << 20;

  // `hs` carries the channel and `br` reads it (a remote one holds what followed the attach
  // answer). `onShutdown` runs once, at shutdown. The idle timer starts now.
  static std::shared_ptr<FileConn> Make(std::string key, std::string mode,
                                        std::unique_ptr<remote::HostStream> hs,
                                        std::unique_ptr<net::BufferedStream> br,
                                        std::chrono::steady_clock::duration idle,
                                        std::function<void(FileConn*)> onShutdown);
  ~FileConn();
  FileConn(const FileConn&) = delete;
  FileConn& operator=(const FileConn&) = delete;

  const std::string& key() const { return key_; }
  // "local", "direct" or "relay".
  const std::string& mode() const { return mode_; }
  boost::asio::any_io_executor executor() const { return ex_; }

  bool isDead();
  // Idempotent, any thread.
  void shutdown();

  // One request frame (0x10) or data frame (0x12: the op id, then content), whole.
  boost::asio::awaitable<TextResult<void>> sendReq(std::string json);
  boost::asio::awaitable<TextResult<void>> sendData(std::string_view payload);

  // The results: an error when the connection failed (it is shut down); else "" for success or
  // the host's end text ("local: " and the sink's text when the sink failed).
  boost::asio::awaitable<TextResult<std::string>> runRead(std::string root, std::string rel,
                                                          std::int64_t offset, OnMeta onMeta,
                                                          FileSink sink,
                                                          std::shared_ptr<FileCancelState> cancel);
  boost::asio::awaitable<TextResult<std::string>> runWrite(std::shared_ptr<FileCancelState> cancel,
                                                           std::string root, std::string rel,
                                                           std::string name, std::int64_t size,
                                                           bool overwrite, FileSource source,
                                                           OnSent onSent);

  // The cancel request for op `id`, sent from any thread.
  void postCancel(std::uint32_t id);

 private:
  FileConn(std::string key, std::string mode, std::unique_ptr<remote::HostStream> hs,
           std::unique_ptr<net::BufferedStream> br, std::chrono::steady_clock::duration idle,
           std::function<void(FileConn*)> onShutdown);

  // Steps shared by both operations: the op id, arming, the request.
  boost::asio::awaitable<TextResult<std::uint32_t>> start(
      const std::shared_ptr<FileCancelState>& cancel,
      const std::function<std::string(std::uint32_t)>& request);
  void touch();
  boost::asio::awaitable<void> idleLoop();
  void closeTransport();

  const std::string key_;
  const std::string mode_;
  boost::asio::any_io_executor ex_;
  std::unique_ptr<remote::HostStream> hs_;
  std::unique_ptr<net::BufferedStream> br_;
  const std::chrono::steady_clock::duration idle_;
  std::function<void(FileConn*)> onShutdown_;
  co::AsyncMutex wmu_;
  co::AsyncMutex opMu_;
  boost::asio::steady_timer idleTimer_;
  std::chrono::steady_clock::time_point idleAt_;  // executor only

  std::mutex mu_;
  std::uint32_t nextID_ = 0;
  bool dead_ = false;
};

// An operation's result: the host's text ("" for success).
inline TextResult<std::string> hostText(std::string text) {
  return {boost::system::in_place_value, std::move(text)};
}

// The request records as the client sends them.
std::string readRequest(std::uint32_t id, std::string_view root, std::string_view rel,
                        std::int64_t offset);
std::string writeRequest(std::uint32_t id, std::string_view root, std::string_view rel,
                         std::string_view name, std::int64_t size, bool overwrite);
std::string creditRequest(std::uint32_t id, std::int64_t n);
std::string cancelRequest(std::uint32_t id);

}  // namespace hv::desktop
