// The datagram socket a QUIC endpoint runs over: a real UDP socket, or a view of a socket whose
// reads another loop owns (the shared endpoint hands QUIC its datagrams through one).
#pragma once

#include <cstddef>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "internal/net/byte_stream.h"

namespace hv::quic {

namespace asio = boost::asio;
using asio::ip::udp;
using net::error_code;
using net::Result;

// All calls are made on Executor(); one reader and one writer wait at a time.
class DatagramPort {
 public:
  virtual ~DatagramPort() = default;

  virtual asio::any_io_executor Executor() = 0;
  // Completes when a datagram may be waiting; an error once the port is closed.
  virtual asio::awaitable<error_code> WaitReadable() = 0;
  // The next waiting datagram, cut to `buf`, without waiting: asio::error::would_block when none.
  // A port with receive offload may hand over a run of datagrams from one sender at once: then
  // *segment is their size (the last may be shorter), otherwise 0.
  virtual Result<std::size_t> TryReceiveFrom(asio::mutable_buffer buf, udp::endpoint& sender,
                                             std::size_t* segment) = 0;
  // Sends without waiting: one datagram, or with `segment` > 0 a run of datagrams of that size
  // (the last may be shorter) to the same address. asio::error::would_block when the socket
  // cannot take them; nothing was sent then.
  virtual error_code TrySendTo(asio::const_buffer datagrams, const udp::endpoint& to,
                               std::size_t segment) = 0;
  // Completes when a send may succeed again.
  virtual asio::awaitable<error_code> WaitWritable() = 0;
  virtual udp::endpoint LocalEndpoint() const = 0;
};

// A DatagramPort that owns a UDP socket. Close ends every QUIC connection running over it. It uses
// the kernel's UDP segmentation offload both ways where available (one system call per run).
class UdpPort final : public DatagramPort {
 public:
  explicit UdpPort(udp::socket socket);

  asio::any_io_executor Executor() override { return socket_.get_executor(); }
  asio::awaitable<error_code> WaitReadable() override;
  Result<std::size_t> TryReceiveFrom(asio::mutable_buffer buf, udp::endpoint& sender,
                                     std::size_t* segment) override;
  error_code TrySendTo(asio::const_buffer datagrams, const udp::endpoint& to,
                       std::size_t segment) override;
  asio::awaitable<error_code> WaitWritable() override;
  udp::endpoint LocalEndpoint() const override { return local_; }

  udp::socket& Socket() { return socket_; }
  void Close();

 private:
  error_code sendEach(asio::const_buffer datagrams, const udp::endpoint& to, std::size_t segment);

  udp::socket socket_;
  udp::endpoint local_;
  bool gso_ = true;  // until the kernel refuses it
};

}  // namespace hv::quic
