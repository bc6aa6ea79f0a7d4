// The connection handler in-process with short timings: request-line deadline and a client that
// stops reading its output for good.
#include <fstream>

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include "cmd/sessiond/server.h"
#include "internal/co/coro.h"
#include "internal/net/asio_stream.h"
#include "internal/net/buffered_stream.h"
#include "internal/session/pty_linux.h"
#include "internal/sys/test_env.h"

namespace hv::sessiond {
namespace {

using namespace std::chrono_literals;
constexpr std::string_view kToken = "kx-test";

class ServerTest : public ::testing::Test {
 protected:
  ServerTest()
      : reg_(io_.get_executor(), options()),
        server_(
            std::string(kToken), reg_, [] { return std::string(); }, [] {},
            {.linger = 50ms, .requestLine = 200ms}) {}

  static session::RegistryOptions options() {
    session::RegistryOptions o;
    o.ptyFactory = session::RealPtyFactory({"/usr/bin:/bin", "/bin/sh"});
    o.timings.outputStall = 300ms;
    return o;
  }

  // A client connection served by the server.
  std::unique_ptr<net::ByteStream> connect() {
    auto [client, daemon] = net::SocketPair(io_.get_executor());
    asio::co_spawn(io_, server_.handleConn(std::move(daemon)), asio::detached);
    return std::move(client);
  }

  ipc::Request attach(std::string id = {}, std::string cmdLine = {}) {
    return {.op = "attach",
            .token = std::string(kToken),
            .id = std::move(id),
            .cmdLine = std::move(cmdLine)};
  }

  // Reads frames until the stream ends; nullopt when it is still open after `limit`.
  std::optional<std::vector<ipc::Frame>> framesToEnd(net::BufferedStream& in,
                                                     std::chrono::milliseconds limit) {
    return co::RunBlocking(io_, co::WithTimeout(
                                    [&]() -> asio::awaitable<std::vector<ipc::Frame>> {
                                      std::vector<ipc::Frame> frames;
                                      while (auto f = co_await ipc::ReadFrame(in)) {
                                        frames.push_back(std::move(*f));
                                      }
                                      co_return frames;
                                    }(),
                                    limit));
  }

  asio::io_context io_;
  session::Registry reg_;
  Server server_;
};

TEST_F(ServerTest, AConnectionWithoutACompleteRequestLineIsClosed) {
  for (std::string_view sent : {"", "{\"op\":\"list\","}) {
    auto conn = connect();
    net::BufferedStream in(*conn);
    co::RunBlocking(io_, conn->WriteAll(asio::buffer(sent)));
    auto rest = co::RunBlocking(
        io_, co::WithTimeout(ipc::ReadJSONLine<ipc::Response>(in, ipc::kMaxLineBytes), 2s));
    ASSERT_TRUE(rest.has_value()) << "still open: " << sent;
    EXPECT_FALSE(rest->has_value());
  }
}

TEST_F(ServerTest, AClientThatStopsReadingIsClosedAndTheSessionLivesOn) {
  sys::testing::TempDir dir;
  {
    std::ofstream out(dir / "big");
    for (int i = 0; i < 100000; ++i) out << "line " << i << " of output that nobody reads\n";
  }
  auto first = connect();
  net::BufferedStream firstIn(*first);
  auto reply = co::RunBlocking(io_, [&]() -> asio::awaitable<net::Result<ipc::Response>> {
    co_await ipc::WriteJSONLine(*first,
                                attach({}, "sh -c \"cat " + (dir / "big") + "; exec cat\""));
    co_return co_await ipc::ReadJSONLine<ipc::Response>(firstIn, ipc::kMaxLineBytes);
  }());
  ASSERT_TRUE(reply && reply->ok);
  const std::string id = reply->id;

  // Not reading: the socket and the queue fill, the stall limit passes, the daemon hangs up.
  io_.restart();
  io_.run_for(1500ms);
  ASSERT_EQ(reg_.List().size(), 1u);
  EXPECT_FALSE(reg_.List()[0].attached);
  auto frames = framesToEnd(firstIn, 3s);
  ASSERT_TRUE(frames.has_value()) << "the stalled connection is still open";
  for (const auto& f : *frames) EXPECT_EQ(f.type, ipc::FrameData);

  auto second = connect();
  net::BufferedStream secondIn(*second);
  auto resumed = co::RunBlocking(io_, [&]() -> asio::awaitable<std::string> {
    co_await ipc::WriteJSONLine(*second, attach(id));
    auto r = co_await ipc::ReadJSONLine<ipc::Response>(secondIn, ipc::kMaxLineBytes);
    if (!r || !r->resumed) co_return "not resumed";
    auto replay = co_await ipc::ReadFrame(secondIn);
    if (!replay) co_return "no replay";
    co_await ipc::WriteFrame(*second, ipc::FrameData, "still here\n");
    std::string echoed;
    while (echoed.find("still here\r\n") == std::string::npos) {
      auto f = co_await ipc::ReadFrame(secondIn);
      if (!f) co_return "no echo";
      echoed += f->payload;
    }
    co_return replay->payload.ends_with("line 99999 of output that nobody reads\r\n")
        ? "ok"
        : "replay without the last line";
  }());
  EXPECT_EQ(resumed, "ok");
  second->Close();
}

}  // namespace
}  // namespace hv::sessiond
