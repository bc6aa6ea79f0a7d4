#include "internal/stun/stun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "internal/co/coro.h"
#include "internal/net/udp.h"
#include "tests/fakes/stun/stun_server.h"

namespace hv::stun {
namespace {

using namespace std::chrono_literals;
using fakes::StunMode;
using fakes::StunServer;
using testing::ElementsAre;

const udp::endpoint kLoopback{asio::ip::make_address("127.0.0.1"), 0};

class StunTest : public testing::Test {
 protected:
  std::unique_ptr<StunServer> server(StunMode mode, std::optional<std::string> answer = {}) {
    return StunServer::Start(io_.get_executor(), kLoopback, mode, std::move(answer)).value();
  }
  // A dual-stack client socket, so IPv4 senders arrive v4-mapped.
  udp::socket client() { return net::OpenUDP(io_.get_executor(), 0).value(); }

  asio::io_context io_;
};

TEST_F(StunTest, QueryPacketByServerMode) {
  struct Case {
    StunMode mode;
    bool answered;
  } cases[] = {
      {StunMode::normal, true},
      {StunMode::silent, false},
      {StunMode::wrongPort, false},  // an answer from another port is not the server's
      {StunMode::malformed, false},  // the bare query text carries no address
  };
  for (const auto& c : cases) {
    auto srv = server(c.mode);
    auto sock = client();
    const auto start = std::chrono::steady_clock::now();
    auto r = co::RunBlocking(io_, QueryPacket(sock, srv->Endpoint(), 300ms));
    EXPECT_EQ(srv->Received(), 1);
    if (c.answered) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, "127.0.0.1:" + std::to_string(sock.local_endpoint().port()));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), asio::error::timed_out);
      EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    }
  }
}

TEST_F(StunTest, QueryPacketTrimsTheAnswer) {
  auto srv = server(StunMode::normal, "198.51.100.7:40123");
  auto sock = client();
  auto r = co::RunBlocking(io_, QueryPacket(sock, srv->Endpoint(), 1s));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "198.51.100.7:40123");
}

TEST_F(StunTest, NATCandidatesSamePortIsOneCandidate) {
  auto s1 = server(StunMode::normal);
  auto s2 = server(StunMode::normal);
  auto sock = client();
  auto r = co::RunBlocking(io_, NATCandidates(sock, s1->Endpoint(), s2->Endpoint(), 1s));
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->symmetric);
  EXPECT_THAT(r->candidates,
              ElementsAre("127.0.0.1:" + std::to_string(sock.local_endpoint().port())));
}

TEST_F(StunTest, NATCandidatesDifferentPortsPredict) {
  auto s1 = server(StunMode::normal, "198.51.100.7:50000");
  auto s2 = server(StunMode::normal, "198.51.100.7:50010");
  auto sock = client();
  auto r = co::RunBlocking(io_, NATCandidates(sock, s1->Endpoint(), s2->Endpoint(), 1s));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->symmetric);
  EXPECT_THAT(r->candidates,
              ElementsAre("198.51.100.7:50010", "198.51.100.7:50020", "198.51.100.7:50021",
                          "198.51.100.7:50019", "198.51.100.7:50030", "198.51.100.7:50040",
                          "198.51.100.7:50050", "198.51.100.7:50060", "198.51.100.7:50070"));
}

TEST_F(StunTest, NATCandidatesServerFailures) {
  auto good = server(StunMode::normal, "198.51.100.7:50000");
  auto silent = server(StunMode::silent);
  auto sock = client();
  auto second =
      co::RunBlocking(io_, NATCandidates(sock, good->Endpoint(), silent->Endpoint(), 200ms));
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->symmetric);
  EXPECT_THAT(second->candidates, ElementsAre("198.51.100.7:50000"));

  auto first =
      co::RunBlocking(io_, NATCandidates(sock, silent->Endpoint(), good->Endpoint(), 200ms));
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), asio::error::timed_out);
}

TEST(PredictPorts, Examples) {
  EXPECT_THAT(predictPorts("1.2.3.4", 50000, 50010),
              ElementsAre("1.2.3.4:50020", "1.2.3.4:50021", "1.2.3.4:50019", "1.2.3.4:50030",
                          "1.2.3.4:50040", "1.2.3.4:50050", "1.2.3.4:50060", "1.2.3.4:50070"));
  EXPECT_THAT(predictPorts("1.2.3.4", 50010, 50000),
              ElementsAre("1.2.3.4:49990", "1.2.3.4:49989", "1.2.3.4:49991", "1.2.3.4:49980",
                          "1.2.3.4:49970", "1.2.3.4:49960", "1.2.3.4:49950", "1.2.3.4:49940"));
  EXPECT_THAT(predictPorts("1.2.3.4", 50000, 50001),
              ElementsAre("1.2.3.4:50002", "1.2.3.4:50003", "1.2.3.4:50004", "1.2.3.4:50005",
                          "1.2.3.4:50006", "1.2.3.4:50007", "1.2.3.4:50008", "1.2.3.4:50009"));
  EXPECT_THAT(predictPorts("1.2.3.4", 65000, 65500), ElementsAre());
  EXPECT_THAT(predictPorts("1.2.3.4", 7, 7), ElementsAre());
  EXPECT_EQ(predictPorts("2001:db8::5", 100, 101).front(), "[2001:db8::5]:102");
}

TEST(SplitHostPort, Table) {
  struct Case {
    std::string_view in;
    bool ok;
    std::string host;
    int port;
  } cases[] = {
      {"198.51.100.7:40123", true, "198.51.100.7", 40123},
      {"[2001:db8::5]:9", true, "2001:db8::5", 9},
      {"host:0", true, "host", 0},
      {"1.2.3.4:x1", false, "", 0},
      {"1.2.3.4:", false, "", 0},
      {"1.2.3.4", false, "", 0},
      {"", false, "", 0},
  };
  for (const auto& c : cases) {
    std::string host;
    int port = -1;
    EXPECT_EQ(splitHostPort(c.in, &host, &port), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

}  // namespace
}  // namespace hv::stun
