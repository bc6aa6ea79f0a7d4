// Reverse forwards: a loopback TCP listener on this host whose every accepted connection is
// carried over a new stream that the host opens toward a direct peer's service.
//
// One forwarded connection, from accept to close:
//  1. The accept task of the forward takes the connection and starts its piping task.
//  2. The peer's connection is looked up by address (gone: the connection is closed) and a stream
//     is opened to the service (reverse_stream.h); stopping the forward ends a pending open.
//  3. Bytes are copied both ways. The end of one side's bytes ends the other side's sending
//     direction only, so a reply after a half-close still arrives; both are closed once both
//     directions have ended or as soon as either fails.
// Stopping a forward closes its listener; connections already piped run on until they end.
// A loopback listener is open to every local user of the machine: the service behind it (adb's
// own TLS for the debugging daemon) has to authenticate its clients itself.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "hostd/forward/peer_registry.h"
#include "internal/net/asio_stream.h"
#include "internal/sys/errors.h"

namespace hv::hostd {

class ReverseForwards : public std::enable_shared_from_this<ReverseForwards> {
 public:
  ReverseForwards(boost::asio::any_io_executor ex, std::shared_ptr<PeerRegistry> peers);

  // Listens on `listen` ("127.0.0.1:0" when empty), which must be a loopback address with a
  // numeric port, and forwards to `target` of `peer`. Returns the listener's actual address.
  // Errors: "peer %s not connected", "listen %s: not a loopback address", "listen %s: <cause>",
  // "already forwarding %s".
  sys::TextResult<std::string> StartReverseForward(const std::string& peer,
                                                   const std::string& listen,
                                                   const std::string& target);
  // Closes the listener of `listen`, if there is one.
  void StopReverseForward(std::string_view listen);

  // The listening addresses, sorted.
  std::vector<std::string> Listening() const;

 private:
  struct Forward;
  // Waits until `f` is stopped.
  static boost::asio::awaitable<void> stopped(std::shared_ptr<Forward> f);
  boost::asio::awaitable<void> acceptLoop(std::shared_ptr<Forward> f);
  boost::asio::awaitable<void> pipeReverse(std::shared_ptr<Forward> f,
                                           std::unique_ptr<net::TcpStream> local);

  const boost::asio::any_io_executor ex_;
  const std::shared_ptr<PeerRegistry> peers_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Forward>, std::less<>> reverseForwards_;
};

// "host:port" whose host is "localhost" (any letter case) or a loopback address and whose port
// is a decimal number: an address that may be listened on, or handed to adb, safely.
bool loopbackListenAddress(std::string_view address);

// Copies `a` and `b` into each other as described above; both are closed when it returns.
boost::asio::awaitable<void> pipeHalfClosing(net::ByteStream& a, net::ByteStream& b);

}  // namespace hv::hostd
