// The reflexive-address exchange: one "KX-STUN1" datagram to a reflexive-address server, whose
// answer names the public address and port it saw, and the two-server query that detects a
// symmetric NAT and predicts the ports it will use next.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "internal/net/byte_stream.h"

namespace hv::stun {

namespace asio = boost::asio;
using boost::asio::ip::udp;
using net::error_code;
using net::Result;
using Duration = std::chrono::steady_clock::duration;

inline constexpr std::string_view kQuery = "KX-STUN1";
inline constexpr std::string_view kAnswerPrefix = "KX-STUN1 ";

// Sends the query on `socket` and returns the reflexive address text of the first answer from
// exactly `server` within `timeout`. Nothing else may read the socket meanwhile.
asio::awaitable<Result<std::string>> QueryPacket(udp::socket& socket, const udp::endpoint& server,
                                                 Duration timeout);

struct NATResult {
  std::vector<std::string> candidates;
  bool symmetric = false;
};

// Queries both servers one after the other. Different public ports mean a symmetric NAT: the
// result is the second answer followed by the predicted ports.
asio::awaitable<Result<NATResult>> NATCandidates(udp::socket& socket, const udp::endpoint& server1,
                                                 const udp::endpoint& server2, Duration timeout);

// At most 8 "ip:port" candidates continuing the stride from p1 to p2.
std::vector<std::string> predictPorts(std::string_view ip, int p1, int p2);

// Splits "host:port" (IPv6 in brackets); false unless the port is a decimal integer.
bool splitHostPort(std::string_view text, std::string* host, int* port);

// "ip:port" with the address in brackets when it holds a colon.
std::string JoinHostPort(std::string_view host, int port);

}  // namespace hv::stun
