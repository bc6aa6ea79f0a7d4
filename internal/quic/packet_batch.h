// Outgoing QUIC packets written one after the other into one buffer and sent as runs of
// equal-sized datagrams to one address: one system call per run where the port offloads
// segmentation (a shorter packet ends its run).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include <boost/asio/ip/udp.hpp>

namespace hv::quic {

class PacketBatch {
 public:
  // Sends one run of `len` bytes in datagrams of `segment` bytes (the last may be shorter); false
  // when the port is blocked (it keeps the run and sends it once writable).
  using SendRun =
      std::function<bool(const std::uint8_t* data, std::size_t len,
                         const boost::asio::ip::udp::endpoint& to, std::size_t segment)>;

  explicit PacketBatch(SendRun send) : send_(std::move(send)) {}

  // Room for one packet of up to `maxPacket` bytes, sending the batch first when it is full;
  // null once a send was blocked.
  std::uint8_t* Next(std::size_t maxPacket);
  // Adds the `len` bytes just written at Next() as a packet to `to`; false once a send was blocked
  // (a packet that could not follow its run is then lost, as on the wire: QUIC recovers it).
  bool Commit(std::size_t len, const boost::asio::ip::udp::endpoint& to);
  // Sends what is left; false when blocked.
  bool Send();

 private:
  static constexpr std::size_t kCapacity = 64 * 1024;

  SendRun send_;
  std::array<std::uint8_t, kCapacity> buf_;
  std::size_t len_ = 0;
  std::size_t segment_ = 0;
  boost::asio::ip::udp::endpoint to_;
  bool blocked_ = false;
};

}  // namespace hv::quic
