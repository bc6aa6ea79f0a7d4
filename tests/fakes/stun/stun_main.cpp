// hvfake-stun: serves the fake reflexive-address server on one address until killed.
//   hvfake-stun <ip:port> [normal|silent|wrong-port|malformed]
#include <cstdio>

#include <boost/asio/io_context.hpp>

#include "internal/net/asio_stream.h"
#include "internal/net/udp.h"
#include "tests/fakes/stun/stun_server.h"

int main(int argc, char** argv) {
  using namespace hv;
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: hvfake-stun <ip:port> [mode]\n");
    return 2;
  }
  auto mode = fakes::ParseStunMode(argc == 3 ? argv[2] : "normal");
  std::string host, port;
  if (!mode || !net::SplitHostPort(argv[1], &host, &port)) {
    std::fprintf(stderr, "hvfake-stun: bad arguments\n");
    return 2;
  }
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address(host, ec);
  if (ec) {
    std::fprintf(stderr, "hvfake-stun: bad address %s\n", host.c_str());
    return 2;
  }
  boost::asio::io_context io;
  auto server = fakes::StunServer::Start(
      io.get_executor(), {addr, static_cast<unsigned short>(std::stoi(port))}, *mode);
  if (!server) {
    std::fprintf(stderr, "hvfake-stun: %s\n", server.error().message().c_str());
    return 1;
  }
  std::printf("%s\n", net::EndpointText((*server)->Endpoint()).c_str());
  std::fflush(stdout);
  io.run();
}
