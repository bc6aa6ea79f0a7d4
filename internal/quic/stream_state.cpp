#include <cstring>

#include "internal/quic/core.h"

namespace hv::quic::detail {

void StreamState::Append(const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    if (send.empty() || send.back().size == Chunk::kCapacity) {
      send.emplace_back();
      send.back().offset = writtenOffset;
    }
    auto& c = send.back();
    auto k = std::min(n, Chunk::kCapacity - c.size);
    std::memcpy(c.data.get() + c.size, p, k);
    c.size += k;
    p += k;
    n -= k;
    writtenOffset += k;
  }
}

std::size_t StreamState::UnsentVecs(ngtcp2_vec* vecs, std::size_t max) const {
  std::size_t k = 0;
  std::uint64_t off = sentOffset;
  for (auto i = sendIndex; i < send.size() && k < max; ++i) {
    const auto& c = send[i];
    auto start = static_cast<std::size_t>(off - c.offset);
    if (start >= c.size) continue;
    vecs[k].base = c.data.get() + start;
    vecs[k].len = c.size - start;
    off += vecs[k].len;
    ++k;
  }
  return k;
}

void StreamState::MarkSent(std::size_t n) {
  sentOffset += n;
  // A full chunk that is wholly sent is left behind; a partly filled one may still grow.
  while (sendIndex < send.size() && send[sendIndex].size == Chunk::kCapacity &&
         sentOffset >= send[sendIndex].offset + Chunk::kCapacity) {
    ++sendIndex;
  }
}

void StreamState::MarkAcked(std::uint64_t upTo) {
  ackedOffset = std::max(ackedOffset, upTo);
  while (!send.empty() && send.front().offset + send.front().size <= ackedOffset &&
         (send.front().size == Chunk::kCapacity || sendIndex > 0 ||
          send.front().offset + send.front().size == writtenOffset)) {
    send.pop_front();
    if (sendIndex > 0) --sendIndex;
  }
}

std::size_t StreamState::TakeReceived(std::uint8_t* out, std::size_t max) {
  std::size_t n = 0;
  while (n < max && !recv.empty()) {
    auto& front = recv.front();
    auto k = std::min(max - n, front.size() - recvHead);
    std::memcpy(out + n, front.data() + recvHead, k);
    n += k;
    recvHead += k;
    if (recvHead == front.size()) {
      recv.pop_front();
      recvHead = 0;
    }
  }
  recvBytes -= n;
  return n;
}

}  // namespace hv::quic::detail
