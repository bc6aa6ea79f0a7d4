#include "internal/p2p/demux_port.h"

#include <algorithm>
#include <cstring>

namespace hv::p2p {

DemuxPort::DemuxPort(std::shared_ptr<quic::UdpPort> real)
    : real_(std::move(real)), ready_(real_->Executor()) {}

bool DemuxPort::Offer(const std::uint8_t* data, std::size_t len, const udp::endpoint& from) {
  if (closed_ || queue_.size() >= kCapacity) return false;
  queue_.push_back({std::vector<std::uint8_t>(data, data + len), from});
  ready_.Wake();
  return true;
}

void DemuxPort::Close() {
  closed_ = true;
  queue_.clear();
  ready_.Wake();
}

asio::awaitable<error_code> DemuxPort::WaitReadable() {
  error_code ec;
  while (queue_.empty() && !closed_) {
    const bool woken = co_await ready_.Wait();
    if (!woken) break;
  }
  if (closed_ || queue_.empty()) ec = asio::error::operation_aborted;
  co_return ec;
}

Result<std::size_t> DemuxPort::TryReceiveFrom(asio::mutable_buffer buf, udp::endpoint& sender,
                                              std::size_t* segment) {
  *segment = 0;
  if (closed_) return make_error_code(asio::error::bad_descriptor);
  if (queue_.empty()) return make_error_code(asio::error::would_block);
  auto p = std::move(queue_.front());
  queue_.pop_front();
  const std::size_t n = std::min(buf.size(), p.bytes.size());
  std::memcpy(buf.data(), p.bytes.data(), n);
  sender = p.from;
  return n;
}

error_code DemuxPort::TrySendTo(asio::const_buffer datagrams, const udp::endpoint& to,
                                std::size_t segment) {
  return real_->TrySendTo(datagrams, to, segment);
}

}  // namespace hv::p2p
