#include "internal/net/peer_owner.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

namespace hv::net {
namespace {

using boost::asio::ip::tcp;

// Connects to a loopback listener and asks who owns it.
bool ownedByUs(std::uint16_t port) {
  boost::asio::io_context io;
  tcp::socket s(io);
  s.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  return LoopbackPeerOwnedByUs(s.local_endpoint(), s.remote_endpoint());
}

TEST(LoopbackPeerOwner, OurOwnListener) {
  boost::asio::io_context io;
  tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  EXPECT_TRUE(ownedByUs(a.local_endpoint().port()));
}

TEST(LoopbackPeerOwner, AnotherUsersListenerIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(1);
    boost::asio::io_context io;
    tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const std::uint16_t port = a.local_endpoint().port();
    (void)!::write(ready[1], &port, sizeof port);
    char c;
    (void)!::read(done[0], &c, 1);
    ::_exit(0);
  }
  std::uint16_t port = 0;
  ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  EXPECT_FALSE(ownedByUs(port));
  (void)!::write(done[1], "x", 1);
  ::waitpid(child, nullptr, 0);
}

TEST(LoopbackPeerOwner, NonLoopbackPeersAreNotChecked) {
  EXPECT_TRUE(LoopbackPeerOwnedByUs({boost::asio::ip::make_address("10.0.0.1"), 1},
                                    {boost::asio::ip::make_address("10.0.0.2"), 2}));
}

}  // namespace
}  // namespace hv::net
