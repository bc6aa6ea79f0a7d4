#include "hostd/portmap/portmap.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "hostd/portmap/addresses.h"
#include "internal/co/coro.h"
#include "internal/sys/test_log.h"

namespace hv::portmap {
namespace {

using sys::testing::LogCapture;
using Strings = std::vector<std::string>;

TEST(Addresses, GatewayGuesses) {
  EXPECT_EQ(gatewayGuesses("192.168.1.1"), Strings{"192.168.1.254"});
  EXPECT_EQ(gatewayGuesses("10.0.0.5"), (Strings{"10.0.0.1", "10.0.0.254"}));
  EXPECT_EQ(gatewayGuesses("10.0.0.254"), Strings{"10.0.0.1"});
  EXPECT_EQ(gatewayGuesses("::ffff:10.0.0.5"), (Strings{"10.0.0.1", "10.0.0.254"}));
  EXPECT_EQ(gatewayGuesses("2001:db8::5"), Strings{});
  EXPECT_EQ(gatewayGuesses(""), Strings{});
}

TEST(Addresses, IsPublicIP) {
  for (const char* text :
       {"", "not-an-ip", "100.72.3.4", "100.64.0.1", "100.127.255.255", "10.1.2.3", "172.16.0.1",
        "172.31.255.255", "192.168.1.1", "127.0.0.1", "169.254.1.1", "0.0.0.0", "::", "::1",
        "fe80::1", "fc00::1", "fd12::1", "::ffff:10.1.2.3", "2001:db8::1%1"}) {
    EXPECT_FALSE(isPublicIP(text)) << text;
  }
  for (const char* text : {"203.0.113.5", "20.0.0.11", "100.128.0.1", "172.32.0.1", "8.8.8.8",
                           "2001:db8::1", "::ffff:203.0.113.5"}) {
    EXPECT_TRUE(isPublicIP(text)) << text;
  }
}

TEST(Addresses, LanIPIsTheAddressTheSystemPicks) {
  asio::io_context io;
  EXPECT_EQ(lanIP(io.get_executor(), "127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(lanIP(io.get_executor(), "not-an-ip"), "");
}

// A router stand-in: what the task did with the mapping it was given.
struct FakeRouter {
  std::string wan;
  bool maps = true;
  bool renewals = true;
  int renewed = 0;
  int removed = 0;
  bool neverAnswers = false;
  Duration answerAfter{};  // the finder answers this late

  Finder finder() {
    return [this](std::string, std::uint16_t) -> asio::awaitable<std::optional<PortMap>> {
      if (neverAnswers || answerAfter > Duration::zero()) {
        asio::steady_timer wait(co_await asio::this_coro::executor,
                                neverAnswers ? Duration(std::chrono::hours(1)) : answerAfter);
        co_await wait.async_wait(co::kAwait);
      }
      if (!maps) co_return std::nullopt;
      PortMap m{"UPnP", wan};
      m.renew = [this]() -> asio::awaitable<bool> {
        ++renewed;
        co_return renewals;
      };
      m.remove = [this]() -> asio::awaitable<void> {
        ++removed;
        co_return;
      };
      co_return m;
    };
  }
};

class MappingTask : public ::testing::Test {
 protected:
  std::shared_ptr<PortMapTask> start(FakeRouter& router, std::string probe = "127.0.0.1") {
    Options o;
    o.pool = pool.get_executor();
    o.lanProbe = std::move(probe);
    o.timings.renewEvery = 20ms;
    o.find = router.finder();
    return startPortMap(
        io.get_executor(), 41800, [this] { ++onMapped; }, std::move(o));
  }
  // Runs the io_context until `done` holds or a second has passed.
  void runUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 1s;
    while (!done() && std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_for(5ms);
    }
  }
  bool stopped(PortMapTask& pm, Duration limit) {
    return co::RunBlocking(io, pm.waitStopped(limit));
  }

  asio::io_context io;
  asio::thread_pool pool{1};
  LogCapture log;
  int onMapped = 0;
};

TEST_F(MappingTask, PublicMappingIsAdvertisedRenewedAndRemovedAtStop) {
  FakeRouter router{.wan = "203.0.113.5"};
  auto pm = start(router);
  runUntil([&] { return router.renewed >= 3; });
  EXPECT_TRUE(
      log.has("portmap: UPnP mapped external udp/41800 (public WAN 203.0.113.5, lease "
              "1h0m0s) — advertising direct"));
  EXPECT_EQ(onMapped, 1);
  EXPECT_TRUE(pm->mapped());
  EXPECT_GE(router.renewed, 3);
  EXPECT_EQ(router.removed, 0);

  pm->stop();
  EXPECT_TRUE(stopped(*pm, 1s));
  EXPECT_FALSE(pm->mapped());
  EXPECT_EQ(router.removed, 1);
  EXPECT_EQ(onMapped, 1);
}

TEST_F(MappingTask, RenewalFailuresAreLoggedAndTheMappingKept) {
  FakeRouter router{.wan = "203.0.113.5", .renewals = false};
  auto pm = start(router);
  runUntil([&] { return router.renewed >= 2; });
  EXPECT_TRUE(log.has("portmap: UPnP renewal of udp/41800 failed"));
  EXPECT_TRUE(pm->mapped());
  pm->stop();
  EXPECT_TRUE(stopped(*pm, 1s));
}

TEST_F(MappingTask, NonPublicWanIsRemovedAtOnceAndNotAdvertised) {
  for (const char* wan : {"100.72.3.4", "10.1.2.3", ""}) {
    FakeRouter router{.wan = wan};
    auto pm = start(router);
    EXPECT_TRUE(stopped(*pm, 1s)) << wan;
    EXPECT_TRUE(
        log.has(fmt::format("portmap: UPnP mapped udp/41800 but WAN \"{}\" is not public "
                            "(double NAT / CGNAT) — not advertising direct",
                            wan)));
    EXPECT_EQ(router.removed, 1) << wan;
    EXPECT_EQ(router.renewed, 0) << wan;
    EXPECT_FALSE(pm->mapped());
  }
  EXPECT_EQ(onMapped, 0);
}

TEST_F(MappingTask, NothingFoundOrNoLanAddressEndsTheTask) {
  FakeRouter none{.maps = false};
  EXPECT_TRUE(stopped(*start(none), 1s));
  EXPECT_TRUE(
      log.has("portmap: no UPnP/NAT-PMP/PCP gateway found — staying on guided-setup/relay"));

  FakeRouter unused{.wan = "203.0.113.5"};
  EXPECT_TRUE(stopped(*start(unused, "not-an-ip"), 1s));
  EXPECT_TRUE(log.has("portmap: could not determine LAN IP — skipping"));
  EXPECT_EQ(onMapped, 0);
}

// A request already sent when the stop comes still gets its answer, and the mapping it made is
// removed: nothing stays on the router for the lease.
TEST_F(MappingTask, AMappingMadeAfterTheStopIsRemoved) {
  FakeRouter late{.wan = "203.0.113.5", .answerAfter = 100ms};
  auto pm = start(late);
  EXPECT_FALSE(stopped(*pm, 20ms));
  pm->stop();
  EXPECT_TRUE(stopped(*pm, 50ms));
  runUntil([&] { return late.removed > 0; });
  EXPECT_EQ(late.removed, 1);
  EXPECT_EQ(late.renewed, 0);
  EXPECT_EQ(onMapped, 0);
  EXPECT_FALSE(pm->mapped());
}

TEST_F(MappingTask, StopWhileSearchingEndsPromptly) {
  FakeRouter slow{.wan = "203.0.113.5", .neverAnswers = true};
  auto pm = start(slow);
  EXPECT_FALSE(stopped(*pm, 30ms));
  pm->stop();
  EXPECT_TRUE(stopped(*pm, 1s));
  EXPECT_EQ(slow.removed, 0);
  EXPECT_EQ(onMapped, 0);
}

}  // namespace
}  // namespace hv::portmap
