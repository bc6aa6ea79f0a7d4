#include "internal/p2p/endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include "internal/co/coro.h"
#include "internal/net/udp.h"
#include "internal/sys/log.h"
#include "tests/fakes/stun/stun_server.h"

namespace hv::p2p {
namespace {

using namespace std::chrono_literals;
using fakes::StunMode;
using fakes::StunServer;
using testing::ElementsAreArray;
using testing::HasSubstr;

// Log lines written while the fixture lives.
class LogCapture {
 public:
  LogCapture() : fd_(memfd_create("log", 0)) { sys::SetLogFd(fd_); }
  ~LogCapture() {
    sys::SetLogFd(2);
    close(fd_);
  }
  std::string Text() const {
    std::string out(4096, '\0');
    auto n = pread(fd_, out.data(), out.size(), 0);
    out.resize(n > 0 ? n : 0);
    return out;
  }

 private:
  int fd_;
};

class OpenP2PEndpointTest : public testing::Test {
 protected:
  std::string server(StunMode mode, std::optional<std::string> answer = {}) {
    servers_.push_back(StunServer::Start(io_.get_executor(),
                                         {asio::ip::make_address("127.0.0.1"), 0}, mode, answer)
                           .value());
    return net::EndpointText(servers_.back()->Endpoint());
  }
  P2PEndpoint open(ReflexiveServers s) {
    auto ep = co::RunBlocking(io_, [&]() -> asio::awaitable<std::optional<P2PEndpoint>> {
      auto r = co_await openP2PEndpoint(std::move(s), 300ms);
      if (!r) co_return std::nullopt;
      co_return std::move(*r);
    }());
    return std::move(ep.value());
  }
  static std::vector<std::string> with(std::vector<std::string> head,
                                       const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  }

  asio::io_context io_;
  std::vector<std::unique_ptr<StunServer>> servers_;
  LogCapture log_;
};

TEST_F(OpenP2PEndpointTest, BothServersSamePort) {
  auto ep = open({server(StunMode::normal), server(StunMode::normal)});
  const int port = ep.socket.local_endpoint().port();
  EXPECT_THAT(ep.candidates,
              ElementsAreArray(with(LocalCandidates(port), {"127.0.0.1:" + std::to_string(port)})));
}

TEST_F(OpenP2PEndpointTest, SymmetricNATAdvertisesPredictions) {
  auto ep = open({server(StunMode::normal, "198.51.100.7:50000"),
                  server(StunMode::normal, "198.51.100.7:50010")});
  const auto lan = LocalCandidates(ep.socket.local_endpoint().port());
  ASSERT_EQ(ep.candidates.size(), lan.size() + 9);
  EXPECT_EQ(ep.candidates[lan.size()], "198.51.100.7:50010");
  EXPECT_EQ(ep.candidates.back(), "198.51.100.7:50070");
  EXPECT_THAT(log_.Text(), HasSubstr("p2p: symmetric NAT (p1=50000 p2=50010 stride=10)"));
  EXPECT_THAT(log_.Text(), HasSubstr("p2p: symmetric NAT, advertising 9 reflexive/predicted"));
}

TEST_F(OpenP2PEndpointTest, ServerTroubleLeavesLanCandidates) {
  {
    auto ep = open({"no port", server(StunMode::normal)});
    EXPECT_EQ(ep.candidates, LocalCandidates(ep.socket.local_endpoint().port()));
  }
  {
    auto ep = open({server(StunMode::normal, "198.51.100.7:1234"), "no port"});
    EXPECT_EQ(ep.candidates,
              with(LocalCandidates(ep.socket.local_endpoint().port()), {"198.51.100.7:1234"}));
  }
  {
    auto ep = open({server(StunMode::silent), server(StunMode::normal)});
    EXPECT_EQ(ep.candidates, LocalCandidates(ep.socket.local_endpoint().port()));
    EXPECT_THAT(log_.Text(), HasSubstr("p2p: stun query: "));
  }
}

}  // namespace
}  // namespace hv::p2p
