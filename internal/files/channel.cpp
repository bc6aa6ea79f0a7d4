// The file channel: ServeChannel and the operations it serves (the data path is told in
// service.h).
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <list>
#include <random>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/co/coro.h"
#include "internal/files/clean.h"
#include "internal/files/frame_reader.h"
#include "internal/files/frame_writer.h"
#include "internal/files/mime.h"
#include "internal/files/service.h"
#include "internal/files/wire.h"
#include "internal/ipc/ipc.h"
#include "internal/sys/log.h"

namespace hv::files {

namespace {

using Clock = std::chrono::steady_clock;
using co::kAwait;
using namespace asio::experimental::awaitable_operators;

constexpr std::int64_t kDefaultWindow = 32;
constexpr std::int64_t kMaxWindow = 128;
constexpr std::size_t kMaxQueuedGrants = 128;
constexpr int kGrantEvery = 16;
// Disk work goes to the pool in runs of up to this many frames' worth: one hand-over per 64 KiB
// costs more than the copy itself.
constexpr std::size_t kDiskBatch = 16;
constexpr int kPartialNameTries = 8;

std::int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::int64_t clampWindow(std::int64_t w) {
  return w >= 1 ? std::min(w, kMaxWindow) : kDefaultWindow;
}

struct ReadOp {
  explicit ReadOp(std::uint32_t id, asio::any_io_executor ex) : id(id), wake(std::move(ex)) {}
  std::uint32_t id;
  std::deque<std::int64_t> grants;
  bool cancelled = false;
  bool done = false;
  co::Waker wake;  // a grant or the cancel signal
};

struct WriteOp {
  std::uint32_t id = 0;
  std::int64_t size = 0;
  std::int64_t got = 0;
  int uncred = 0;
  bool overwrite = false;
  // Content goes to disk behind the stream: `pending` collects what arrives while the pool writes
  // `writing`, at most kDiskBatch frames' worth each.
  std::string pending;
  std::string writing;
  int flushErr = 0;  // the errno of the last write of `writing`
  std::string name;
  std::string part;  // the partial file's name in `dir`
  Fd dir;            // the target's folder, held for the upload's whole life
  Fd file;           // the partial file
  Clock::time_point start;
};

// An open regular file to read, and what the meta frame says of it.
struct ReadSource {
  Fd file;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::string mime;
};

// Room for kDiskBatch data frames of one op, each its id followed by one chunk: a file read fills
// the chunks, and the frames are sent from where they lie.
class FrameBatch {
 public:
  explicit FrameBatch(std::uint32_t id) : buf_(kDiskBatch * kMaxDataPayload) {
    const auto opId = encodeOpId(id);
    for (std::size_t i = 0; i < kDiskBatch; ++i) {
      std::copy(opId.begin(), opId.end(), buf_.begin() + i * kMaxDataPayload);
    }
  }

  // Reads up to `want` bytes (at most a batch) at `pos`; the bytes read, or -1.
  ssize_t Fill(int fd, std::int64_t pos, std::int64_t want) {
    std::array<iovec, kDiskBatch> iov;
    std::size_t count = 0;
    for (; want > 0 && count < kDiskBatch; want -= kMaxChunk, ++count) {
      iov[count] = {chunk(count),
                    static_cast<std::size_t>(std::min<std::int64_t>(want, kMaxChunk))};
    }
    return ::preadv(fd, iov.data(), static_cast<int>(count), pos);
  }

  // The data frames that carry the first `n` bytes read.
  std::span<const std::string_view> Frames(std::size_t n) {
    std::size_t count = 0;
    for (; n > 0; ++count) {
      const std::size_t len = std::min(n, kMaxChunk);
      frames_[count] = std::string_view(buf_.data() + count * kMaxDataPayload, kOpIdBytes + len);
      n -= len;
    }
    return std::span(frames_.data(), count);
  }

 private:
  char* chunk(std::size_t i) { return buf_.data() + i * kMaxDataPayload + kOpIdBytes; }
  std::vector<char> buf_;
  std::array<std::string_view, kDiskBatch> frames_;
};

// Opens `sub` for reading: regular files only, and without blocking on a FIFO or a device.
Result<ReadSource> openForRead(const Location& loc) {
  auto file = loc.root->OpenAt(loc.sub, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file) return wrapFS(file.error().value());
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) return wrapFS(errno);
  if (S_ISDIR(st.st_mode)) return Errc::is_a_directory;
  if (!S_ISREG(st.st_mode)) return Errc::not_regular_file;
  ::fcntl(file->get(), F_SETFL, ::fcntl(file->get(), F_GETFL) & ~O_NONBLOCK);
  const int fd = file->get();
  auto mt = mimeAndText(loc.sub, [fd](std::span<char> buf) -> std::size_t {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  });
  return ReadSource{std::move(*file), st.st_size, st.st_mtim.tv_sec, std::move(mt.mime)};
}

// Creates the partial file beside the target, exclusively: ".NAME.ID.hvpart", or with a random
// part added when another upload holds that name. Returns its name.
Result<std::string> createPartial(WriteOp& op) {
  std::string part = "." + op.name + "." + std::to_string(op.id) + ".hvpart";
  std::random_device random;
  for (int attempt = 0; attempt < kPartialNameTries; ++attempt) {
    Fd fd(::openat(op.dir.get(), part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0666));
    if (fd) {
      op.file = std::move(fd);
      return part;
    }
    if (errno != EEXIST) return wrapFS(errno);
    part = fmt::format(".{}.{}.{:08x}.hvpart", op.name, op.id, random());
  }
  return wrapFS(EEXIST);
}

// Resolves the upload's folder, checks the target and creates the partial file.
error_code prepareUpload(Service& svc, const FileReq& req, WriteOp& op) {
  auto loc = svc.open(req.root, req.rel);
  if (!loc) return loc.error();
  if (loc->top) return Errc::cannot_upload_here;
  auto dir = loc->root->OpenAt(loc->sub, O_RDONLY | O_DIRECTORY);
  if (!dir) return wrapFS(dir.error().value());
  op.dir = std::move(*dir);
  struct stat st {};
  bool exists = ::fstatat(op.dir.get(), op.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    // A link is judged by what it names inside the root; one that leads nowhere there counts as
    // no target.
    const std::string target = loc->sub == "." ? op.name : loc->sub + "/" + op.name;
    auto named = loc->root->OpenAt(target, O_PATH);
    exists = named && ::fstat(named->get(), &st) == 0;
  }
  if (exists) {
    if (S_ISDIR(st.st_mode)) return Errc::folder_exists;
    if (!op.overwrite) return Errc::file_exists;
  }
  auto part = createPartial(op);
  if (!part) return part.error();
  op.part = std::move(*part);
  return {};
}

// Appends `data` to the file `fd`; 0 or an errno value.
int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

asio::awaitable<void> writeBehind(std::shared_ptr<WriteOp> op, asio::any_io_executor disk) {
  // A named closure: GCC 12 destroys a closure temporary of a co_await expression twice.
  WriteOp* w = op.get();
  auto write = [w] { return writeAll(w->file.get(), w->writing); };
  op->flushErr = co_await co::OnPool(disk, write);
}

// Moves the finished partial file over the target: flushed and closed first, the target
// replaced only when the client allowed it, the folder flushed last. On failure the partial
// file is removed.
error_code commitUpload(WriteOp& w) {
  error_code err;
  if (int e = writeAll(w.file.get(), w.pending)) err = wrapFS(e);
  if (!err && ::fsync(w.file.get()) != 0) err = wrapFS(errno);
  if (::close(w.file.release()) != 0 && !err) err = wrapFS(errno);
  const int dir = w.dir.get();
  const char* part = w.part.c_str();
  const char* target = w.name.c_str();
  if (!err) {
    int rc = w.overwrite ? ::renameat(dir, part, dir, target)
                         : ::renameat2(dir, part, dir, target, RENAME_NOREPLACE);
    if (rc != 0 && !w.overwrite && errno == EINVAL) {
      // No RENAME_NOREPLACE on this file system: a hard link refuses an existing target too.
      rc = ::linkat(dir, part, dir, target, 0);
      if (rc == 0) ::unlinkat(dir, part, 0);
    }
    if (rc != 0) err = errno == EEXIST ? error_code(Errc::file_exists) : wrapFS(errno);
  }
  if (err) {
    ::unlinkat(dir, part, 0);
  } else {
    ::fsync(dir);
  }
  return err;
}

}  // namespace

class Channel {
 public:
  Channel(Service& svc, net::ByteStream& rw)
      : svc_(svc), rw_(rw), ex_(rw.Executor()), writer_(rw, ex_), idleTimer_(ex_) {}

  asio::awaitable<void> serve();

 private:
  template <typename F>
  auto onDisk(F fn) {
    return co::OnPool(svc_.disk_, std::move(fn));
  }
  void touch() { last_ = Clock::now(); }

  // Queues the end frame of op `id`: ok without `err`, else its text.
  asio::awaitable<bool> end(std::uint32_t id, error_code err);
  asio::awaitable<bool> grantCredit(std::uint32_t id, std::int64_t n);

  asio::awaitable<void> dispatch(const FileReq& req);
  asio::awaitable<void> startRead(const FileReq& req);
  asio::awaitable<void> runRead(std::shared_ptr<ReadOp> op, FileReq req);
  // The read's body; `writeFailed` is set when a frame could not be written.
  asio::awaitable<error_code> doRead(ReadOp& op, const FileReq& req, std::int64_t& sent,
                                     bool& writeFailed);
  void addCredit(const FileReq& req);
  asio::awaitable<void> cancelID(const FileReq& req);
  asio::awaitable<void> stat(const FileReq& req);
  asio::awaitable<void> startWrite(const FileReq& req);
  asio::awaitable<void> feedWrite(std::string_view payload);
  asio::awaitable<void> finishWrite(std::shared_ptr<WriteOp> op);
  // Ends the upload, removing its partial file; an end frame only when `why` is set.
  asio::awaitable<void> abortWrite(std::shared_ptr<WriteOp> op, error_code why);
  asio::awaitable<void> idleWatch();
  // Waits for the upload's write in flight; its errno.
  asio::awaitable<int> settleFlush(WriteOp& op);

  Service& svc_;
  net::ByteStream& rw_;
  asio::any_io_executor ex_;
  FrameWriter writer_;
  Clock::time_point last_ = Clock::now();
  std::shared_ptr<ReadOp> cur_;
  std::shared_ptr<WriteOp> curW_;
  // Read tasks that may still be running (one current; the one before may still be sending its
  // end frame).
  std::list<co::Joined> reads_;
  // The disk write of the current upload, while it runs. Kept here rather than in the op, which
  // the write itself keeps alive.
  std::optional<co::Joined> flush_;
  asio::steady_timer idleTimer_;
  bool stopping_ = false;
};

asio::awaitable<bool> Channel::end(std::uint32_t id, error_code err) {
  // Plain statements: GCC 12 mishandles temporaries of conditional expressions in coroutines.
  std::string text;
  if (err) text = err.message();
  co_return co_await writer_.Post(FrameEnd, encodeEnd(id, text));
}

asio::awaitable<bool> Channel::grantCredit(std::uint32_t id, std::int64_t n) {
  co_return co_await writer_.Post(FrameCredit, encodeCredit(id, n));
}

asio::awaitable<void> Channel::serve() {
  touch();
  co::Joined writing(ex_, writer_.Run());
  co::Joined idle(ex_, idleWatch());

  FrameReader frames(rw_);
  for (;;) {
    auto frame = co_await frames.Next();
    if (!frame) break;
    touch();
    if (frame->type == FrameData) {
      co_await feedWrite(frame->payload);
      continue;
    }
    auto req = decodeRequest(frame->payload);
    if (!req) {
      const bool sent = co_await end(0, req.error());
      if (!sent) break;
      continue;
    }
    co_await dispatch(*req);
  }

  // The way out: the upload is dropped and the read cancelled without end frames; what was
  // queued before still goes out (an idle peer is cut off by the idle watcher meanwhile).
  stopping_ = true;
  if (curW_) co_await abortWrite(curW_, {});
  if (cur_) {
    cur_->cancelled = true;
    cur_->wake.Wake();
  }
  for (auto& task : reads_) co_await task.Wait();
  if (flush_) co_await flush_->Wait();
  co_await writer_.Flush();
  idleTimer_.cancel();
  co_await idle.Wait();
  writer_.Stop();
  rw_.Close();
  co_await writing.Wait();
}

asio::awaitable<void> Channel::dispatch(const FileReq& req) {
  if (req.op == "read") {
    co_await startRead(req);
  } else if (req.op == "stat") {
    co_await stat(req);
  } else if (req.op == "write") {
    co_await startWrite(req);
  } else if (req.op == "cancel") {
    co_await cancelID(req);
  } else if (req.op == "credit") {
    addCredit(req);
  } else {
    co_await end(req.id, Errc::unknown_op);
  }
}

asio::awaitable<void> Channel::idleWatch() {
  const ChannelTimings& t = svc_.options_.timings;
  for (;;) {
    idleTimer_.expires_after(t.idleCheck);
    auto [ec] = co_await idleTimer_.async_wait(kAwait);
    if (ec) break;
    if (Clock::now() - last_ > t.idleLimit) {
      rw_.Close();
      break;
    }
  }
}

asio::awaitable<void> Channel::startRead(const FileReq& req) {
  if (cur_ && cur_->done) cur_.reset();
  if (cur_) {
    co_await end(req.id, Errc::read_in_flight);
    co_return;
  }
  if (!Service::tryTake(svc_.reads_, Service::kMaxReads)) {
    co_await end(req.id, Errc::read_limit);
    co_return;
  }
  cur_ = std::make_shared<ReadOp>(req.id, ex_);
  reads_.remove_if([](const co::Joined& t) { return t.Finished(); });
  reads_.emplace_back(ex_, runRead(cur_, req));
}

asio::awaitable<void> Channel::runRead(std::shared_ptr<ReadOp> op, FileReq req) {
  const auto start = Clock::now();
  std::int64_t sent = 0;
  bool writeFailed = false;
  const error_code err = co_await doRead(*op, req, sent, writeFailed);
  svc_.reads_.fetch_sub(1);
  if (cur_ == op) cur_.reset();
  op->done = true;
  // Once the channel is ending its stream counts as gone: no end frame then.
  bool ended = false;
  if (!writeFailed && !stopping_) {
    std::string text;
    if (err) text = err.message();
    const std::string record = encodeEnd(op->id, text);
    ended = co_await writer_.Send(FrameEnd, record);
  }
  sys::Log("files: read done ok={} bytes={} ms={}", !err && ended, sent, msSince(start));
}

asio::awaitable<error_code> Channel::doRead(ReadOp& op, const FileReq& req, std::int64_t& sent,
                                            bool& writeFailed) {
  auto source = co_await onDisk([&]() -> Result<ReadSource> {
    auto loc = svc_.open(req.root, req.rel);
    if (!loc) return loc.error();
    if (loc->top) return Errc::is_a_directory;
    return openForRead(*loc);
  });
  if (!source) co_return source.error();
  if (req.offset < 0) co_return Errc::bad_offset;
  const MetaMsg meta{
      .id = op.id, .size = source->size, .mime = source->mime, .mtime = source->mtime};
  const bool metaSent = co_await writer_.Send(FrameMeta, encodeMeta(meta));
  if (!metaSent) {
    writeFailed = true;
    co_return error_code();
  }

  std::int64_t remaining = req.len > 0 ? req.len : -1;  // -1: to the end of the file
  std::int64_t window = clampWindow(req.window);
  std::int64_t pos = req.offset;  // where the next file read starts
  const int fd = source->file.get();
  auto takeGrant = [&] {
    if (!op.grants.empty()) {
      window += op.grants.front();
      op.grants.pop_front();
    }
    window = std::min(window, kMaxWindow);
  };
  // Bytes the next file read asks for: a batch, or what is left of `len`.
  auto readWant = [&] {
    constexpr std::int64_t kBatchBytes = kDiskBatch * kMaxChunk;
    return remaining >= 0 ? std::min(remaining, kBatchBytes) : kBatchBytes;
  };
  constexpr ssize_t kNothing = -2;
  FrameBatch cur(op.id), next(op.id);
  std::span<const std::string_view> frames;  // frames of `cur` not sent yet
  ssize_t ahead = kNothing;                  // bytes read into `next` while `cur` went out
  for (;;) {
    if (frames.empty()) {
      ssize_t n = ahead;
      if (ahead != kNothing) {
        std::swap(cur, next);
        ahead = kNothing;
      } else {
        const std::int64_t want = readWant();
        if (want == 0) co_return error_code();
        n = co_await onDisk([&cur, fd, pos, want] { return cur.Fill(fd, pos, want); });
      }
      if (n < 0) co_return Errc::read_failed;
      if (n == 0) co_return error_code();
      pos += n;
      if (remaining > 0) remaining -= n;
      frames = cur.Frames(static_cast<std::size_t>(n));
    }
    while (window <= 0 && !op.cancelled) {
      takeGrant();
      if (window <= 0) co_await op.wake.Wait();
    }
    if (op.cancelled) co_return Errc::cancelled;
    takeGrant();
    const auto batch = frames.first(std::min<std::size_t>(window, frames.size()));
    // When this empties `cur`, the file read after it runs while these frames go out, whatever
    // the window: the data is ready when the next credit comes.
    const std::int64_t want = batch.size() == frames.size() ? readWant() : 0;
    bool written = false;
    if (want > 0) {
      std::tie(written, ahead) =
          co_await (writer_.SendEach(FrameData, batch) &&
                    onDisk([&next, fd, pos, want] { return next.Fill(fd, pos, want); }));
    } else {
      written = co_await writer_.SendEach(FrameData, batch);
    }
    if (!written) {
      writeFailed = true;
      co_return error_code();
    }
    for (std::string_view f : batch) sent += static_cast<std::int64_t>(f.size() - kOpIdBytes);
    touch();
    window -= static_cast<std::int64_t>(batch.size());
    frames = frames.subspan(batch.size());
  }
}

void Channel::addCredit(const FileReq& req) {
  if (req.n <= 0 || !cur_ || cur_->id != req.id || cur_->grants.size() >= kMaxQueuedGrants) {
    return;
  }
  cur_->grants.push_back(std::min(req.n, kMaxWindow));
  cur_->wake.Wake();
}

asio::awaitable<void> Channel::cancelID(const FileReq& req) {
  if (cur_ && cur_->id == req.id && !cur_->cancelled) {
    cur_->cancelled = true;
    cur_->wake.Wake();
  }
  if (curW_ && curW_->id == req.id) co_await abortWrite(curW_, Errc::cancelled);
}

asio::awaitable<void> Channel::stat(const FileReq& req) {
  auto st = co_await onDisk([&] { return svc_.StatPath(req.root, req.rel); });
  if (!st) {
    co_await end(req.id, st.error());
    co_return;
  }
  const MetaMsg meta{.id = req.id,
                     .size = st->size,
                     .mime = st->mime,
                     .mtime = st->mtime,
                     .name = st->name,
                     .dir = st->dir,
                     .text = st->text};
  const bool posted = co_await writer_.Post(FrameMeta, encodeMeta(meta));
  if (posted) co_await end(req.id, {});
}

asio::awaitable<void> Channel::startWrite(const FileReq& req) {
  if (!validName(req.name) || req.size < 0) {
    co_await end(req.id, Errc::bad_upload);
    co_return;
  }
  if (curW_) {
    co_await end(req.id, Errc::upload_in_flight);
    co_return;
  }
  auto op = std::make_shared<WriteOp>();
  op->id = req.id;
  op->size = req.size;
  op->overwrite = req.overwrite;
  op->name = req.name;
  op->start = Clock::now();
  curW_ = op;
  const error_code err = co_await onDisk([&] { return prepareUpload(svc_, req, *op); });
  if (err) {
    if (curW_ == op) curW_.reset();
    co_await end(op->id, err);
    co_return;
  }
  const MetaMsg meta{.id = op->id};
  const bool posted = co_await writer_.Post(FrameMeta, encodeMeta(meta));
  if (!posted) {
    co_await abortWrite(op, {});
    co_return;
  }
  co_await grantCredit(op->id, clampWindow(req.window));
  if (op->size == 0) co_await finishWrite(op);
}

asio::awaitable<void> Channel::feedWrite(std::string_view payload) {
  const std::shared_ptr<WriteOp> op = curW_;
  if (!op || !op->file || decodeOpId(payload) != op->id) co_return;
  const std::string_view content = payload.substr(kOpIdBytes);
  if (op->got + static_cast<std::int64_t>(content.size()) > op->size) {
    co_await abortWrite(op, Errc::more_data);
    co_return;
  }
  // Content collects in memory and goes to disk in runs, before each grant: what the client
  // may send next never waits for more than one run.
  op->pending.append(content);
  op->got += static_cast<std::int64_t>(content.size());
  if (++op->uncred == kGrantEvery) {
    op->uncred = 0;
    const int err = co_await settleFlush(*op);
    if (err) {
      co_await abortWrite(op, wrapFS(err));
      co_return;
    }
    std::swap(op->pending, op->writing);
    op->pending.clear();
    flush_.emplace(ex_, writeBehind(op, svc_.disk_));
    co_await grantCredit(op->id, kGrantEvery);
  }
  if (op->got == op->size) co_await finishWrite(op);
}

asio::awaitable<int> Channel::settleFlush(WriteOp& op) {
  if (flush_) {
    co_await flush_->Wait();
    flush_.reset();
  }
  co_return std::exchange(op.flushErr, 0);
}

asio::awaitable<void> Channel::finishWrite(std::shared_ptr<WriteOp> op) {
  if (curW_ == op) curW_.reset();
  error_code err;
  const int flushed = co_await settleFlush(*op);
  if (flushed) {
    err = wrapFS(flushed);
    co_await onDisk([&op] { return ::unlinkat(op->dir.get(), op->part.c_str(), 0); });
  } else {
    err = co_await onDisk([&op] { return commitUpload(*op); });
  }
  co_await end(op->id, err);
  sys::Log("files: write done ok={} bytes={} ms={}", !err, op->got, msSince(op->start));
}

asio::awaitable<void> Channel::abortWrite(std::shared_ptr<WriteOp> op, error_code why) {
  if (curW_ == op) curW_.reset();
  co_await settleFlush(*op);
  if (op->file) {
    co_await onDisk([&op] {
      op->file = Fd();
      return ::unlinkat(op->dir.get(), op->part.c_str(), 0);
    });
  }
  if (why) co_await end(op->id, why);
  sys::Log("files: write aborted bytes={}", op->got);
}

asio::awaitable<void> Service::ServeChannel(net::ByteStream& rw) {
  if (!tryTake(channels_, kMaxChannels)) {
    co_await ipc::WriteFrame(rw, FrameEnd,
                             encodeEnd(0, make_error_code(Errc::too_many_channels).message()));
    rw.Close();
    co_return;
  }
  struct Slot {
    std::atomic<int>& used;
    ~Slot() { used.fetch_sub(1); }
  } slot{channels_};
  Channel channel(*this, rw);
  co_await channel.serve();
}

}  // namespace hv::files
