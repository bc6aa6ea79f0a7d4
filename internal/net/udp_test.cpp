#include "internal/net/udp.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "internal/co/coro.h"

namespace hv::net {
namespace {

using co::RunBlocking;

using namespace std::chrono_literals;
using asio::ip::make_address;

TEST(Udp, AddressFormsForSocketsAndText) {
  const udp::endpoint v6any(asio::ip::address_v6::any(), 1), v4any(asio::ip::address_v4::any(), 1);
  const udp::endpoint v4(make_address("10.0.0.2"), 5000);
  const udp::endpoint mapped(make_address("::ffff:10.0.0.2"), 5000);
  const udp::endpoint v6(make_address("2001:db8::5"), 9);
  EXPECT_EQ(ForLocal(v6any, v4), mapped);
  EXPECT_EQ(ForLocal(v6any, v6), v6);
  EXPECT_EQ(ForLocal(v4any, mapped), v4);
  EXPECT_EQ(Unmap(mapped), v4);
  EXPECT_EQ(EndpointText(mapped), "10.0.0.2:5000");
  EXPECT_EQ(EndpointText(v6), "[2001:db8::5]:9");
}

TEST(Udp, DualStackSocketReceivesIPv4Unmapped) {
  asio::io_context io;
  auto sock = OpenUDP(io.get_executor(), 0);
  ASSERT_TRUE(sock.has_value());
  udp::socket sender(io, {make_address("127.0.0.1"), 0});
  const udp::endpoint to(make_address("127.0.0.1"), sock->local_endpoint().port());
  sender.send_to(asio::buffer(std::string_view("ping")), to);
  char buf[16];
  udp::endpoint from;
  auto n = RunBlocking(io, ReceiveWithin(*sock, asio::buffer(buf), from, 1s));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(from, sender.local_endpoint());

  auto none = RunBlocking(io, ReceiveWithin(*sock, asio::buffer(buf), from, 50ms));
  EXPECT_EQ(none.error(), asio::error::timed_out);
}

}  // namespace
}  // namespace hv::net
