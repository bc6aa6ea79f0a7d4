// The partial file of one download: created beside the target under a name of its own, written
// behind the stream, and flushed and renamed over the target once complete.
//
// Writing behind the stream: the data frames collect, taken over without a copy, into runs of
// kRun content bytes; each full run goes to the disk pool as one gathered write while the next
// one collects, one write at a time and in order, and the stream waits for the disk only while
// more than kAhead bytes are waiting. After each run's write the kernel is asked to start
// writing it back (sync_file_range), so the flush before the rename finds little left to do.
// OnDisk counts the bytes written from the start of the file, without a gap: after a failed
// write it stays where the file ends, and a resumed read starts there.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "desktop/files/file_conn.h"
#include "internal/co/sync.h"
#include "internal/sys/errors.h"

namespace hv::desktop {

class PartialFile : public std::enable_shared_from_this<PartialFile> {
 public:
  static constexpr std::size_t kRun = 1 << 20;
  static constexpr std::size_t kAhead = 8 << 20;

  // A new, empty partial file beside `path`: "<path>.part", else "<path>.part-XXXXXX"; never
  // one that exists already. Its writes run on `disk`; Append and Settle run on `io`.
  static std::shared_ptr<PartialFile> Create(const std::string& path,
                                             boost::asio::any_io_executor io,
                                             boost::asio::any_io_executor disk);
  // Closes the file, and removes it unless it was committed.
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // On `io`. Adds the chunk's content at the end, taking its frame over; waits only while more
  // than kAhead bytes wait for the disk. Fails once a write has failed, until Settle.
  boost::asio::awaitable<sys::TextResult<void>> Append(FileChunk& chunk);
  // On `io`. Writes whatever has collected and waits for every write; the first write error, if
  // any, after which Append starts again at OnDisk.
  boost::asio::awaitable<sys::TextResult<void>> Settle();

  // The rest only while settled, from any thread.
  std::int64_t OnDisk() const { return onDisk_; }
  // Empties the file; false when that fails.
  bool Truncate();
  enum class Commit { done, cannotWrite, cannotSave };
  // Flushes the file to stable storage, closes it and renames it to `path`, replacing any file
  // there. On failure the partial file is removed.
  Commit CommitTo(const std::string& path);

 private:
  PartialFile(int fd, std::string name, boost::asio::any_io_executor io,
              boost::asio::any_io_executor disk);
  // Queues the collected run and starts the writer when it is idle.
  void hand();
  boost::asio::awaitable<void> writeRuns();
  sys::TextError failure() const;

  int fd_;
  const std::string name_;
  bool committed_ = false;
  boost::asio::any_io_executor io_;
  boost::asio::any_io_executor disk_;

  // Data frames whose content goes to disk together.
  struct Run {
    std::vector<std::string> frames;
    std::size_t bytes = 0;  // content bytes
  };

  // On `io`:
  Run collecting_;
  std::deque<Run> queue_;   // full runs, oldest first; the front one is being written
  std::size_t queued_ = 0;  // content bytes in `queue_`
  bool writing_ = false;
  std::optional<int> error_;  // errno of the failed write
  co::Waker wake_;            // a run written, or the writer idle
  std::int64_t onDisk_ = 0;
};

}  // namespace hv::desktop
