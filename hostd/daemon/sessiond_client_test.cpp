#include "hostd/daemon/sessiond_client.h"

#include <gtest/gtest.h>

#include "hostd/daemon/test_daemon.h"
#include "internal/co/coro.h"

namespace hv::hostd {
namespace {

using testing::FakeDaemon;
namespace asio = boost::asio;

constexpr ipc::CallTimings kQuick{std::chrono::seconds(2), std::chrono::milliseconds(200)};

TEST(SessiondClient, ListIgnoresARefusal) {
  FakeDaemon daemon([](const ipc::Request& r) -> std::optional<ipc::Response> {
    if (r.token != "right") return ipc::Response{.error = "unauthorized"};
    return ipc::Response{.ok = true, .sessions = {{.id = "s1", .fgPid = 7}}};
  });
  asio::io_context io;
  auto refused = co::RunBlocking(io, queryList(daemon.address(), "wrong", kQuick));
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->empty());
  auto listed = co::RunBlocking(io, queryList(daemon.address(), "right", kQuick));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1U);
  EXPECT_EQ((*listed)[0].id, "s1");
  EXPECT_EQ(daemon.ops(), (std::vector<std::string>{"list", "list"}));
}

TEST(SessiondClient, RequestErrorsCarryTheirReason) {
  FakeDaemon daemon([](const ipc::Request& r) -> std::optional<ipc::Response> {
    if (r.op == "hang") return std::nullopt;
    return ipc::Response{.error = "unknown op"};
  });
  asio::io_context io;
  auto refused = co::RunBlocking(io, dialIPC(daemon.address(), {.op = "set-foreground"}, kQuick));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "unknown op");

  // A daemon that never answers does not hold the caller for ever.
  auto start = std::chrono::steady_clock::now();
  auto silent = co::RunBlocking(io, dialIPC(daemon.address(), {.op = "hang"}, kQuick));
  ASSERT_FALSE(silent);
  EXPECT_NE(silent.error().text.find("no reply"), std::string::npos) << silent.error().text;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  auto hello = co::RunBlocking(io, sessiondHello(daemon.address(), "t", kQuick));
  ASSERT_TRUE(hello) << "a refusal is still a reply";
  EXPECT_FALSE(hello->ok);
  EXPECT_EQ(hello->protoVersion, 0);
}

TEST(SessiondClient, NobodyListening) {
  std::string address;
  {
    FakeDaemon gone([](const ipc::Request&) { return ipc::Response{.ok = true}; });
    address = gone.address();
  }
  asio::io_context io;
  auto list = co::RunBlocking(io, queryList(address, "t", kQuick));
  ASSERT_FALSE(list);
  EXPECT_NE(list.error().text.find("dial tcp " + address), std::string::npos) << list.error().text;
  EXPECT_FALSE(co::RunBlocking(io, sessiondHello(address, "t", kQuick)));
  co::RunBlocking(io, sendShutdown(address, "t", kQuick));  // failures are ignored
}

TEST(SessiondClient, ListingsAreComputedLocally) {
  auto top = listDir("");
  ASSERT_TRUE(top) << top.error().text;
  EXPECT_NE(top->find("\"path\""), std::string::npos);
  EXPECT_FALSE(listDir("/nonexistent/hv-folder"));
}

}  // namespace
}  // namespace hv::hostd
