#include "internal/files/frame_reader.h"

#include <cstring>

#include "internal/files/wire.h"
#include "internal/ipc/ipc.h"

namespace hv::files {

namespace {
// Room for several of the largest frames.
constexpr std::size_t kReceiveBuffer = 4 * (ipc::kFrameHeaderBytes + kMaxDataPayload);
}  // namespace

FrameReader::FrameReader(net::ByteStream& in) : in_(in), buf_(kReceiveBuffer) {}

asio::awaitable<bool> FrameReader::fill(std::size_t n) {
  if (end_ - begin_ >= n) co_return true;
  if (buf_.size() - begin_ < n) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ - begin_ < n) {
    auto got = co_await in_.ReadSome(asio::buffer(buf_.data() + end_, buf_.size() - end_));
    if (!got) co_return false;
    end_ += *got;
  }
  co_return true;
}

asio::awaitable<std::optional<ClientFrame>> FrameReader::Next() {
  const bool haveHeader = co_await fill(ipc::kFrameHeaderBytes);
  if (!haveHeader) co_return std::nullopt;
  std::array<std::uint8_t, ipc::kFrameHeaderBytes> raw;
  std::memcpy(raw.data(), buf_.data() + begin_, raw.size());
  const ipc::FrameHeader h = ipc::DecodeFrameHeader(raw);
  if (!clientFrameAllowed(h.type, h.length)) co_return std::nullopt;
  const bool haveFrame = co_await fill(raw.size() + h.length);
  if (!haveFrame) co_return std::nullopt;
  const ClientFrame f{h.type, std::string_view(buf_.data() + begin_ + raw.size(), h.length)};
  begin_ += raw.size() + h.length;
  co_return f;
}

}  // namespace hv::files
