#include "desktop/files/partial_file.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <sodium.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "internal/co/coro.h"

namespace hv::desktop {

namespace asio = boost::asio;

namespace {

constexpr int kNameTries = 16;

std::string randomSuffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s(6, 'x');
  for (char& c : s) c = kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
  return s;
}

struct RunWritten {
  std::size_t bytes = 0;
  int error = 0;  // errno, 0 when the whole run was written
};

// Writes the contents of `frames`, one after another, at `at`; then starts their write-back
// without waiting for it.
RunWritten writeRun(int fd, const std::vector<std::string>& frames, std::int64_t at) {
  std::vector<iovec> iov;
  iov.reserve(frames.size());
  std::size_t total = 0;
  for (const std::string& f : frames) {
    const std::size_t skip = std::min(f.size(), files::kOpIdBytes);
    iov.push_back({const_cast<char*>(f.data()) + skip, f.size() - skip});
    total += f.size() - skip;
  }
  RunWritten w;
  std::size_t first = 0;
  while (w.bytes < total) {
    const ssize_t n = ::pwritev(fd, iov.data() + first, static_cast<int>(iov.size() - first),
                                static_cast<off_t>(at + static_cast<std::int64_t>(w.bytes)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      w.error = n < 0 ? errno : EIO;
      return w;
    }
    w.bytes += static_cast<std::size_t>(n);
    // Past what a short write took.
    for (std::size_t left = static_cast<std::size_t>(n); left > 0;) {
      const std::size_t step = std::min(left, iov[first].iov_len);
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + step;
      iov[first].iov_len -= step;
      left -= step;
      if (iov[first].iov_len == 0) ++first;
    }
  }
  // Only a hint: the flush before the rename reports what went wrong.
  if (total > 0) ::sync_file_range(fd, at, static_cast<off_t>(total), SYNC_FILE_RANGE_WRITE);
  return w;
}

}  // namespace

std::shared_ptr<PartialFile> PartialFile::Create(const std::string& path, asio::any_io_executor io,
                                                 asio::any_io_executor disk) {
  for (int i = 0; i < kNameTries; ++i) {
    std::string name = path + (i == 0 ? ".part" : ".part-" + randomSuffix());
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      return std::shared_ptr<PartialFile>(
          new PartialFile(fd, std::move(name), std::move(io), std::move(disk)));
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

PartialFile::PartialFile(int fd, std::string name, asio::any_io_executor io,
                         asio::any_io_executor disk)
    : fd_(fd), name_(std::move(name)), io_(io), disk_(std::move(disk)), wake_(std::move(io)) {}

PartialFile::~PartialFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(name_.c_str());
}

sys::TextError PartialFile::failure() const {
  return sys::TextError{std::strerror(*error_)};
}

void PartialFile::hand() {
  queued_ += collecting_.bytes;
  queue_.push_back(std::exchange(collecting_, Run{}));
  if (writing_) return;
  writing_ = true;
  asio::co_spawn(io_, writeRuns(), asio::detached);
}

asio::awaitable<void> PartialFile::writeRuns() {
  auto self = shared_from_this();
  while (!queue_.empty()) {
    const Run& run = queue_.front();
    const std::int64_t at = onDisk_;
    const int fd = fd_;
    // A named closure: GCC 12 destroys a closure temporary of a co_await expression twice.
    auto write = [fd, &run, at] { return writeRun(fd, run.frames, at); };
    const RunWritten w = co_await co::OnPool(disk_, write);
    onDisk_ += static_cast<std::int64_t>(w.bytes);
    queued_ -= run.bytes;
    queue_.pop_front();
    if (w.error) {
      // Nothing after the failed write can be placed without a gap.
      error_ = w.error;
      queue_.clear();
      queued_ = 0;
    }
    wake_.Wake();
  }
  writing_ = false;
  wake_.Wake();
}

asio::awaitable<sys::TextResult<void>> PartialFile::Append(FileChunk& chunk) {
  if (error_) co_return failure();
  collecting_.bytes += chunk.content().size();
  collecting_.frames.push_back(std::move(chunk.frame));
  if (collecting_.bytes >= kRun) hand();
  while (queued_ > kAhead && !error_) co_await wake_.Wait();
  if (error_) co_return failure();
  co_return sys::TextResult<void>();
}

asio::awaitable<sys::TextResult<void>> PartialFile::Settle() {
  if (!error_ && collecting_.bytes > 0) hand();
  while (writing_) co_await wake_.Wait();
  collecting_ = Run{};
  if (!error_) co_return sys::TextResult<void>();
  sys::TextError e = failure();
  error_.reset();
  co_return e;
}

bool PartialFile::Truncate() {
  if (::ftruncate(fd_, 0) != 0) return false;
  onDisk_ = 0;
  return true;
}

PartialFile::Commit PartialFile::CommitTo(const std::string& path) {
  const bool flushed = ::fsync(fd_) == 0;
  const bool closed = ::close(std::exchange(fd_, -1)) == 0;
  if (!flushed || !closed) return Commit::cannotWrite;
  if (::rename(name_.c_str(), path.c_str()) != 0) return Commit::cannotSave;
  committed_ = true;
  return Commit::done;
}

}  // namespace hv::desktop
