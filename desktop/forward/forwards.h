// Port forwards: a loopback listener here whose every connection gets a channel of its own to a
// TCP service on the remote host's loopback side.
//
// One forwarded connection, end to end:
//  1. the listener (loopback addresses only) accepts it;
//  2. the host's token and key come from the host list, the key passes the pins;
//  3. channelDial opens the channel (direct first, then the relay, end-to-end only: a forward
//     never travels over the plaintext relay) with the forward attach record naming the target;
//  4. two copies, one each way; a side that ends its sending passes that on (half-close) on a
//     direct link, and the connection and channel are closed once both ways are done or either
//     fails. On the relay, whose WebSocket has no half-close, the client's end closes the channel.
// Stopping a forward closes its listener; connections already forwarded go on.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "desktop/files/channel_dial.h"
#include "desktop/host_pins.h"

namespace hv::desktop {

struct ForwardEnv {
  boost::asio::any_io_executor ex;  // the network thread
  ChannelEnv channel;
  HostPins* pins = nullptr;
};

class PortForwards {
 public:
  explicit PortForwards(ForwardEnv env);
  // Stops every listener.
  ~PortForwards();
  PortForwards(const PortForwards&) = delete;
  PortForwards& operator=(const PortForwards&) = delete;

  // The listener's actual address ("ip:port"). Errors: "hostID and target required", "listen
  // address must be loopback", "listen <addr>: <cause>", "already forwarding <addr>".
  TextResult<std::string> Start(const std::string& hostId, std::string listen,
                                const std::string& target);
  // Blocks until the listener is closed; call it off the network thread.
  void Stop(const std::string& listen);
  void StopAll();

 private:
  struct Active {
    std::shared_ptr<boost::asio::ip::tcp::acceptor> ln;
    std::shared_ptr<std::atomic<bool>> stopped;
  };
  boost::asio::awaitable<void> accept(std::shared_ptr<boost::asio::ip::tcp::acceptor> ln,
                                      std::shared_ptr<std::atomic<bool>> stopped, std::string key,
                                      std::string hostId, std::string target);
  boost::asio::awaitable<void> pipeForward(std::string hostId, std::string target,
                                           boost::asio::ip::tcp::socket local);

  const ForwardEnv env_;
  boost::asio::thread_pool pool_{1};  // the pin file
  std::mutex mu_;
  std::map<std::string, Active> active_;
};

// The forward attach record (keys in lexical order, then a line feed), then one answer line of at
// most kMaxAckLine bytes: "bad forward ack" when not JSON, "forward rejected: <error>", or
// "forward rejected" unless it is type "forward" with ok true.
boost::asio::awaitable<TextResult<std::unique_ptr<net::BufferedStream>>> forwardAttach(
    net::ByteStream& stream, const std::string& token, const std::string& target);

}  // namespace hv::desktop
