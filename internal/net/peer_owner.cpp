#include "internal/net/peer_owner.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace hv::net {

namespace {

using asio_tcp = boost::asio::ip::tcp;

// The kernel prints addresses as the raw in-memory words in host byte order, four bytes a word.
std::string procAddress(const boost::asio::ip::address& a) {
  std::string out;
  auto words = [&](const unsigned char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 4) {
      std::uint32_t w;
      std::memcpy(&w, bytes + i, 4);
      char buf[9];
      std::snprintf(buf, sizeof buf, "%08X", w);
      out += buf;
    }
  };
  if (a.is_v4()) {
    const auto b = a.to_v4().to_bytes();
    words(b.data(), b.size());
  } else {
    const auto b = a.to_v6().to_bytes();
    words(b.data(), b.size());
  }
  return out;
}

std::string procEndpoint(const asio_tcp::endpoint& ep) {
  char port[5];
  std::snprintf(port, sizeof port, "%04X", ep.port());
  return procAddress(ep.address()) + ":" + port;
}

// The uid of the socket whose local and remote ends are `local` and `remote`, or -1.
long findOwner(const char* table, const std::string& local, const std::string& remote) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, loc, rem, state, queues, timer, retransmits;
    long uid = -1;
    fields >> slot >> loc >> rem >> state >> queues >> timer >> retransmits >> uid;
    if (loc == local && rem == remote) return uid;
  }
  return -1;
}

}  // namespace

bool LoopbackPeerOwnedByUs(const asio_tcp::endpoint& local, const asio_tcp::endpoint& remote) {
  if (!remote.address().is_loopback() &&
      !(remote.address().is_v6() && remote.address().to_v6().is_v4_mapped() &&
        boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, remote.address().to_v6())
            .is_loopback())) {
    return true;
  }
  // The peer's entry has the addresses the other way round.
  const char* table = remote.address().is_v4() ? "/proc/net/tcp" : "/proc/net/tcp6";
  const long uid = findOwner(table, procEndpoint(remote), procEndpoint(local));
  return uid < 0 || static_cast<uid_t>(uid) == ::geteuid();
}

}  // namespace hv::net
