// A fake reflexive-address server: answers each 8-byte "KX-STUN1" query with
// "KX-STUN1 <sender ip:port>\n" from the socket the query reached. Other modes misbehave the ways
// real networks do, for tests.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

#include "internal/net/byte_stream.h"

namespace hv::fakes {

namespace asio = boost::asio;

enum class StunMode {
  normal,     // the answer, from the queried socket
  silent,     // never answers
  wrongPort,  // the right answer, but from another port of the same address
  malformed,  // the bare 8 bytes "KX-STUN1", no address
};

// "normal", "silent", "wrong-port", "malformed".
std::optional<StunMode> ParseStunMode(std::string_view word);

class StunServer {
 public:
  // Binds `listen` and serves on `ex` until destroyed. `answer` replaces the reported address
  // (e.g. to pretend a NAT mapped the sender elsewhere).
  static net::Result<std::unique_ptr<StunServer>> Start(asio::any_io_executor ex,
                                                        const asio::ip::udp::endpoint& listen,
                                                        StunMode mode,
                                                        std::optional<std::string> answer = {});
  ~StunServer();

  asio::ip::udp::endpoint Endpoint() const { return endpoint_; }
  // Queries received so far (valid or not).
  int Received() const;

  struct State;

 private:
  explicit StunServer(std::shared_ptr<State> state, asio::ip::udp::endpoint ep)
      : state_(std::move(state)), endpoint_(ep) {}
  std::shared_ptr<State> state_;
  asio::ip::udp::endpoint endpoint_;
};

}  // namespace hv::fakes
