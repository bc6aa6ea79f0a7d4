#include "internal/net/asio_stream.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "internal/co/coro.h"

namespace hv::net {
namespace {

using co::RunBlocking;

TEST(SplitHostPort, Table) {
  struct Case {
    std::string_view in;
    bool ok;
    std::string_view host, port;
  } cases[] = {
      {"127.0.0.1:28079", true, "127.0.0.1", "28079"},
      {"[::1]:80", true, "::1", "80"},
      {"localhost:0", true, "localhost", "0"},
      {":8078", true, "", "8078"},
      {"::1:80", false, "", ""},
      {"[::1]80", false, "", ""},
      {"noport", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string host, port;
    EXPECT_EQ(SplitHostPort(c.in, &host, &port), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.in;
      EXPECT_EQ(port, c.port) << c.in;
    }
  }
}

TEST(EndpointText, BracketsIPv6AndUnmapsIPv4) {
  using asio::ip::make_address;
  using asio::ip::tcp;
  EXPECT_EQ(EndpointText(tcp::endpoint(make_address("10.1.2.3"), 5)), "10.1.2.3:5");
  EXPECT_EQ(EndpointText(tcp::endpoint(make_address("fe80::1"), 80)), "[fe80::1]:80");
  EXPECT_EQ(EndpointText(tcp::endpoint(make_address("::ffff:192.168.1.9"), 7)), "192.168.1.9:7");
}

TEST(TcpStream, DialLoopbackEchoAndAddresses) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  auto server = [&]() -> asio::awaitable<void> {
    TcpStream s(co_await acceptor.async_accept(asio::use_awaitable));
    char buf[16];
    auto n = co_await s.ReadSome(asio::buffer(buf));
    co_await s.WriteAll(asio::buffer(buf, n.value()));
  };
  asio::co_spawn(io, server(), asio::detached);
  auto client = [&]() -> asio::awaitable<std::string> {
    auto s = co_await DialTCP("127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(s.has_value());
    EXPECT_EQ((*s)->RemoteAddress(), "127.0.0.1:" + std::to_string(port));
    co_await (*s)->WriteAll(asio::buffer(std::string_view("ping")));
    char buf[16];
    auto n = co_await (*s)->ReadSome(asio::buffer(buf));
    co_return std::string(buf, n.value());
  };
  EXPECT_EQ(RunBlocking(io, client()), "ping");
}

TEST(TcpStream, DialErrors) {
  asio::io_context io;
  EXPECT_EQ(RunBlocking(io, DialTCP("no-port")).error(), asio::error::invalid_argument);
  asio::ip::tcp::acceptor closed(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = closed.local_endpoint().port();
  closed.close();
  EXPECT_EQ(RunBlocking(io, DialTCP("127.0.0.1:" + std::to_string(port))).error(),
            asio::error::connection_refused);
}

}  // namespace
}  // namespace hv::net
