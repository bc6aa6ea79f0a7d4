#include "internal/quic/packet_batch.h"

#include <cstring>

namespace hv::quic {

std::uint8_t* PacketBatch::Next(std::size_t maxPacket) {
  if (kCapacity - len_ < maxPacket && !Send()) return nullptr;
  return blocked_ ? nullptr : buf_.data() + len_;
}

bool PacketBatch::Commit(std::size_t len, const boost::asio::ip::udp::endpoint& to) {
  if (len_ > 0 && (to != to_ || len > segment_)) {
    // This packet cannot join the run: send the run, then start a new one with it.
    std::array<std::uint8_t, kCapacity> packet;
    std::memcpy(packet.data(), buf_.data() + len_, len);
    if (!Send()) return false;
    std::memcpy(buf_.data(), packet.data(), len);
  }
  if (len_ == 0) {
    to_ = to;
    segment_ = len;
  }
  len_ += len;
  if (len < segment_) return Send();
  return true;
}

bool PacketBatch::Send() {
  if (blocked_) return false;
  if (len_ == 0) return true;
  blocked_ = !send_(buf_.data(), len_, to_, segment_);
  len_ = segment_ = 0;
  return !blocked_;
}

}  // namespace hv::quic
