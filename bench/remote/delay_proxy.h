// Loopback proxies that hold everything they pass for a fixed delay in each direction: a long
// link between the desktop client and a host whose packets to its own session daemon stay fast
// (where the kernel's netem qdisc is missing, it could not delay one path and not the other
// anyway). TCP: every accepted connection is joined to a new one toward the target. UDP: each
// client address gets a socket of its own toward the target, so the target's answers find their
// way back.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

namespace hv::bench {

class TcpDelay {
 public:
  TcpDelay(boost::asio::any_io_executor ex, boost::asio::ip::tcp::endpoint target,
           std::chrono::milliseconds delay);
  ~TcpDelay();
  std::string Address() const;  // "127.0.0.1:port"

  struct State;

 private:
  std::shared_ptr<State> st_;
};

class UdpDelay {
 public:
  UdpDelay(boost::asio::any_io_executor ex, boost::asio::ip::udp::endpoint target,
           std::chrono::milliseconds delay);
  ~UdpDelay();
  std::string Address() const;  // "127.0.0.1:port"

  struct State;

 private:
  std::shared_ptr<State> st_;
};

}  // namespace hv::bench
