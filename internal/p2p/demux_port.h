// The datagram port a QUIC endpoint is given on a socket whose reads another loop owns: that loop
// offers it the datagrams meant for QUIC, sends go straight to the real socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "internal/co/sync.h"
#include "internal/quic/port.h"

namespace hv::p2p {

namespace asio = boost::asio;
using asio::ip::udp;
using net::error_code;
using net::Result;

class DemuxPort final : public quic::DatagramPort {
 public:
  static constexpr std::size_t kCapacity = 256;

  explicit DemuxPort(std::shared_ptr<quic::UdpPort> real);

  // Queues a copy of the datagram without waiting; false (dropped) when kCapacity already wait or
  // the port is closed.
  bool Offer(const std::uint8_t* data, std::size_t len, const udp::endpoint& from);
  // Reads end with an error from now on; sends still reach the real socket until it closes.
  void Close();
  std::size_t Queued() const { return queue_.size(); }

  asio::any_io_executor Executor() override { return real_->Executor(); }
  asio::awaitable<error_code> WaitReadable() override;
  Result<std::size_t> TryReceiveFrom(asio::mutable_buffer buf, udp::endpoint& sender,
                                     std::size_t* segment) override;
  error_code TrySendTo(asio::const_buffer datagrams, const udp::endpoint& to,
                       std::size_t segment) override;
  asio::awaitable<error_code> WaitWritable() override { return real_->WaitWritable(); }
  udp::endpoint LocalEndpoint() const override { return real_->LocalEndpoint(); }

 private:
  struct Packet {
    std::vector<std::uint8_t> bytes;
    udp::endpoint from;
  };

  std::shared_ptr<quic::UdpPort> real_;
  std::deque<Packet> queue_;
  co::Waker ready_;
  bool closed_ = false;
};

}  // namespace hv::p2p
