#include "internal/files/frame_writer.h"

#include <vector>

namespace hv::files {

namespace {
// Frames joined into one gather write at most.
constexpr std::size_t kBatch = 32;
}  // namespace

std::size_t FrameWriter::batchSize() const {
  std::size_t n = 0, bytes = 0;
  while (n < items_.size() && n < kBatch) {
    bytes += items_[n].header.size() + items_[n].payload.size();
    if (n > 0 && bytes > kMaxWriteBytes) break;
    ++n;
  }
  return n;
}

std::uint64_t FrameWriter::queue(std::uint8_t type, std::string owned, std::string_view view) {
  Item& item = items_.emplace_back();
  item.owned = std::move(owned);
  item.payload = item.owned.empty() ? view : std::string_view(item.owned);
  item.header = ipc::EncodeFrameHeader(type, static_cast<std::uint32_t>(item.payload.size()));
  postedBytes_ += item.owned.size();
  work_.Wake();
  return ++queued_;
}

asio::awaitable<bool> FrameWriter::waitWritten(std::uint64_t seq) {
  while (written_ < seq && !failed_) co_await progress_.Wait();
  co_return written_ >= seq;
}

asio::awaitable<bool> FrameWriter::Post(std::uint8_t type, std::string payload) {
  if (failed_) co_return false;
  queue(type, std::move(payload), {});
  while (postedBytes_ > kMaxPostedBytes && !failed_) co_await progress_.Wait();
  co_return !failed_;
}

asio::awaitable<bool> FrameWriter::Send(std::uint8_t type, std::string_view payload) {
  if (failed_) co_return false;
  co_return co_await waitWritten(queue(type, {}, payload));
}

asio::awaitable<bool> FrameWriter::SendEach(std::uint8_t type,
                                            std::span<const std::string_view> payloads) {
  if (failed_) co_return false;
  std::uint64_t last = written_;
  for (std::string_view p : payloads) last = queue(type, {}, p);
  co_return co_await waitWritten(last);
}

asio::awaitable<void> FrameWriter::Flush() {
  co_await waitWritten(queued_);
}

void FrameWriter::Stop() {
  stopped_ = true;
  work_.Wake();
}

asio::awaitable<void> FrameWriter::Run() {
  std::vector<asio::const_buffer> bufs;
  for (;;) {
    while (items_.empty() && !stopped_) co_await work_.Wait();
    if (items_.empty()) break;
    const std::size_t n = batchSize();
    bufs.clear();
    for (std::size_t i = 0; i < n; ++i) {
      bufs.push_back(asio::buffer(items_[i].header));
      if (!items_[i].payload.empty()) bufs.push_back(asio::buffer(items_[i].payload));
    }
    auto ec = co_await out_.WriteAll(bufs);
    if (ec) {
      failed_ = true;
      out_.Close();
      items_.clear();
      progress_.Wake();
      break;
    }
    for (std::size_t i = 0; i < n; ++i) {
      postedBytes_ -= items_.front().owned.size();
      items_.pop_front();
    }
    written_ += n;
    progress_.Wake();
  }
}

}  // namespace hv::files
