#include "internal/p2p/candidates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "internal/co/coro.h"

namespace hv::p2p {
namespace {

using asio::ip::make_address;
using testing::ElementsAre;

Interface iface(std::string name, std::vector<std::string> addrs, bool up = true,
                bool loopback = false) {
  Interface i{std::move(name), up, loopback, {}};
  for (auto& a : addrs) i.addresses.push_back(make_address(a));
  return i;
}

TEST(LocalCandidates, InterfaceAndAddressFilters) {
  const std::vector<Interface> ifaces = {
      iface("lo", {"127.0.0.1", "::1"}, true, true),
      iface("eth0", {"192.168.1.20", "169.254.3.4", "fe80::1", "fd00::7", "2001:db8::5",
                     "100.100.1.2", "100.128.0.1", "::ffff:10.0.0.5", "100.63.255.1"}),
      iface("vEthernet (Default Switch)", {"172.20.0.1"}),
      iface("Tailscale", {"100.101.1.1", "203.0.113.50"}),
      iface("docker0", {"172.17.0.1"}),
      iface("tun0", {"10.8.0.2"}),
      iface("OpenVPN Tunnel", {"10.9.0.2"}),
      iface("wg0", {"10.7.0.2"}),
      iface("veth3a1b2c", {"172.18.0.5"}),
      iface("br-9f8e7d6c5b4a", {"172.19.0.1"}),
      iface("virbr0", {"192.168.122.1"}),
      iface("vboxnet0", {"192.168.56.1"}),
      iface("ztabcdef12", {"10.147.17.3"}),
      iface("tap0", {"10.6.0.2"}),
      iface("br0", {"192.168.3.3"}),  // a bridge the user made: a LAN address
      iface("eth1", {"192.168.2.2"}, false),
  };
  EXPECT_THAT(LocalCandidatesFrom(41800, ifaces),
              ElementsAre("192.168.1.20:41800", "[2001:db8::5]:41800", "100.128.0.1:41800",
                          "10.0.0.5:41800", "100.63.255.1:41800", "192.168.3.3:41800"));
  EXPECT_THAT(LocalCandidatesFrom(1, {}), ElementsAre());
}

TEST(ResolveUDPAddrs, SkipsWhatDoesNotResolveAndKeepsOrder) {
  asio::io_context io;
  auto got =
      co::RunBlocking(io, ResolveUDPAddrs({"10.0.0.2", "1.2.3.4:notaport", "[::ffff:10.0.0.3]:7",
                                           "10.0.0.2:5000", "[2001:db8::5]:9"}));
  EXPECT_THAT(got, ElementsAre(udp::endpoint(make_address("10.0.0.3"), 7),
                               udp::endpoint(make_address("10.0.0.2"), 5000),
                               udp::endpoint(make_address("2001:db8::5"), 9)));
}

TEST(IsPrivateAddr, Table) {
  EXPECT_FALSE(isPrivateAddr(std::nullopt));
  struct Case {
    const char* ip;
    bool priv;
  } cases[] = {
      {"192.168.1.5", true},     {"fe80::1", true},      {"198.51.100.7", false},
      {"127.0.0.1", true},       {"::1", true},          {"10.1.2.3", true},
      {"172.16.0.1", true},      {"172.31.255.1", true}, {"172.32.0.1", false},
      {"169.254.9.9", true},     {"224.0.0.251", true},  {"224.0.1.1", false},
      {"ff02::fb", true},        {"fd12::1", true},      {"fc00::1", true},
      {"2001:db8::5", false},    {"100.64.0.1", false},  {"::ffff:192.168.0.9", true},
      {"::ffff:8.8.8.8", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isPrivateAddr(udp::endpoint(make_address(c.ip), 1)), c.priv) << c.ip;
  }
}

TEST(IpOnInterfaces, MatchesAnyInterfaceAddress) {
  const std::vector<Interface> ifaces = {iface("lo", {"127.0.0.1"}, true, true),
                                         iface("eth0", {"203.0.113.9", "2001:db8::5"})};
  EXPECT_TRUE(ipOnInterfaces("203.0.113.9", ifaces));
  EXPECT_TRUE(ipOnInterfaces("::ffff:203.0.113.9", ifaces));
  EXPECT_TRUE(ipOnInterfaces("2001:db8::5", ifaces));
  EXPECT_TRUE(ipOnInterfaces("127.0.0.1", ifaces));
  EXPECT_FALSE(ipOnInterfaces("203.0.113.10", ifaces));
  EXPECT_FALSE(ipOnInterfaces("not-an-ip", ifaces));
  EXPECT_FALSE(ipOnInterfaces("", ifaces));
  // This machine: loopback is always one of its addresses.
  EXPECT_TRUE(ipOnLocalInterface("127.0.0.1"));
}

}  // namespace
}  // namespace hv::p2p
