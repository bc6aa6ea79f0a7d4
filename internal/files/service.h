// The file service: (root id, root-relative path) pairs resolved inside confined roots, the
// folder operations, and the file channel that carries reads, uploads and stats.
//
// Roots: "computer" (offered to clients) has the drives of the DriveMap as its folders ("C:",
// "C:/home/bob"); "home" (accepted when named) is the user's home folder. Every path is cleaned
// lexically (clean.h) and then resolved below an open root handle (rootfs.h), never as a path
// string. Errors are values of Errc whose messages are the texts clients see.
//
// A file channel, from the first byte to the close (ServeChannel):
//  1. A slot of the process-wide limit of 4 channels is taken without waiting (else one end
//     frame "busy: too many file channels" and the close).
//  2. One loop reads client frames (0x10 request, 0x12 upload data; anything else, or a length
//     outside its range, ends the channel without a word) and dispatches requests: "read",
//     "stat", "write", "cancel", "credit".
//  3. A read runs as its own coroutine: it opens a regular file below the root (non-blocking, so
//     a FIFO or device never holds a slot), sends the meta frame, then data frames of up to 64 KiB
//     while it holds credit. The client's window (32 frames unless it says otherwise, at most 128)
//     is spent one per frame; credit requests add to it, each grant clamped to 1..128. The file is
//     read in runs of up to 16 frames, the next run while the last one goes out. One read per
//     channel, two per process.
//  4. An upload collects data frames in memory and writes them into a partial file created
//     exclusively beside the target, in runs of 16 frames behind the stream; the client gets its
//     window of frames first and 16 more after every 16 received. When all bytes are in, the
//     partial file is flushed, closed and renamed over the target (without replacing a file that
//     appeared meanwhile unless the client allowed overwriting), and the folder is flushed. One
//     upload per channel; it runs on the loop, so a read and an upload go together.
//  5. One writer sends every frame whole and in order (frame_writer.h). The loop only queues its
//     frames, so it keeps taking in upload data while a read's data waits for a slow client;
//     the read waits for each of its frames. Disk work runs on the service's disk executor,
//     never on the stream's.
//  6. An idle channel (no frame in, no read data out) is closed after more than 60 s, checked
//     every 10 s. On every way out the upload is aborted (partial file removed) and the read is
//     cancelled and waited for, neither sending an end frame; frames queued before still go out;
//     then the stream is closed and the slot given back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "internal/files/drives.h"
#include "internal/files/errors.h"
#include "internal/files/rootfs.h"
#include "internal/launch/launch.h"
#include "internal/net/byte_stream.h"

namespace hv::files {

namespace asio = boost::asio;

// One item's metadata, as the stat answers carry it.
struct Stat {
  std::string name;
  bool dir = false;
  std::int64_t size = 0;   // regular files only
  std::int64_t mtime = 0;  // Unix seconds
  std::string mime;
  bool text = false;
};

// A resolved (root, rel) pair.
struct Location {
  std::shared_ptr<const RootDir> root;  // none at the top of "computer"
  std::string base;                     // the root in the client's form: "C:\", the home folder
  std::string sub;                      // below the root, "/"-separated; "." for the root itself
  std::string rel;                      // the cleaned rel
  bool top = false;                     // the top of "computer": the list of drives
};

struct ChannelTimings {
  std::chrono::steady_clock::duration idleCheck = std::chrono::seconds(10);
  std::chrono::steady_clock::duration idleLimit = std::chrono::seconds(60);
};

struct Options {
  DriveMap drives;
  Resolver resolver = Resolver::automatic;
  ChannelTimings timings;
};

class Service {
 public:
  // `disk` runs the file channels' blocking file work (a thread pool's executor). "home" is the
  // home folder of the moment (sys::HomeDir).
  explicit Service(asio::any_io_executor disk, Options options = {});
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The folder operations block on the file system and may be called from any thread.
  Result<launch::DirListing> List(std::string_view root, std::string_view rel);
  Result<Stat> StatPath(std::string_view root, std::string_view rel);
  // The listing of the new (or already existing) folder rel/name.
  Result<launch::DirListing> Mkdir(std::string_view root, std::string_view rel,
                                   std::string_view name);
  // Removes rel with everything below it; the listing of its folder.
  Result<launch::DirListing> Delete(std::string_view root, std::string_view rel);
  // Renames rel to `name` in the same folder, never over an existing item; the folder's listing.
  Result<launch::DirListing> Rename(std::string_view root, std::string_view rel,
                                    std::string_view name);

  struct Located {
    std::string root;
    std::string rel;
  };
  // The (root, rel) pair of a local folder ("~" for the home folder), or of a path in the
  // clients' form ("C:\Users\bob"); nullopt when no drive holds it.
  std::optional<Located> Locate(std::string_view path) const;

  Result<Location> open(std::string_view root, std::string_view rel);

  // Serves one file channel until the peer closes it, a frame is malformed or it stays idle;
  // closes `rw` on every way out and returns only when nothing of the channel runs any more.
  // `rw` may be a BufferedStream that already holds bytes of the channel. Runs on `rw`'s
  // executor, which must be single-threaded (an io_context run by one thread, or a strand).
  asio::awaitable<void> ServeChannel(net::ByteStream& rw);

 private:
  friend class Channel;
  static constexpr int kMaxChannels = 4;
  static constexpr int kMaxReads = 2;

  // Counting limits taken without waiting: true when a slot was free.
  static bool tryTake(std::atomic<int>& used, int limit);
  Result<std::shared_ptr<const RootDir>> computerRoot(char letter);
  Result<launch::DirListing> listAt(const Location& loc);
  launch::DirListing driveListing() const;

  asio::any_io_executor disk_;
  Options options_;
  std::atomic<int> channels_{0};
  std::atomic<int> reads_{0};
  std::mutex cmu_;
  std::map<char, std::shared_ptr<const RootDir>> croots_;
};

}  // namespace hv::files
