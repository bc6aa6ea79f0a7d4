// The connection handler in-process with short timings: request-line deadline, a client that
// stops reading its output for good and one that reads slowly but steadily.
#include <sys/socket.h>

#include <fstream>

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/local/connect_pair.hpp>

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
// Far above the steady reader's 50 ms per write below, even on a loaded machine.
constexpr auto kStall = 400ms;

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
    o.timings.outputStall = kStall;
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

  // A client connection whose socket buffers hold little, so that the daemon's writes complete
  // only as fast as the client reads.
  std::unique_ptr<net::ByteStream> connectNarrow() {
    asio::local::stream_protocol::socket client(io_), daemon(io_);
    asio::local::connect_pair(client, daemon);
    for (auto* s : {&client, &daemon}) {
      const int bytes = 8 * 1024;
      setsockopt(s->native_handle(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
      setsockopt(s->native_handle(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    asio::co_spawn(io_, server_.handleConn(std::make_unique<net::UnixStream>(std::move(daemon))),
                   asio::detached);
    return std::make_unique<net::UnixStream>(std::move(client));
  }

  // Reads frames until the stream ends; nullopt when it is still open after `limit`.
  std::optional<std::vector<ipc::Frame>> framesToEnd(net::BufferedStream& in,
                                                     std::chrono::milliseconds limit) {
    return co::RunBlocking(io_, co::WithTimeout(
                                    [&]() -> asio::awaitable<std::vector<ipc::Frame>> {
                                      std::vector<ipc::Frame> frames;
                                      for (;;) {
                                        auto f = co_await ipc::ReadFrame(in);
                                        if (!f) break;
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

// What a terminal shows of `text`: each line feed as CR LF.
std::string onTerminal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Moves `pos` past the complete frames in `bytes`; true once it has passed the exit frame.
bool skipFrames(std::string_view bytes, std::size_t& pos) {
  while (bytes.size() - pos >= ipc::kFrameHeaderBytes) {
    std::array<std::uint8_t, ipc::kFrameHeaderBytes> h;
    std::memcpy(h.data(), bytes.data() + pos, h.size());
    const auto header = ipc::DecodeFrameHeader(h);
    if (bytes.size() - pos - h.size() < header.length) return false;
    pos += h.size() + header.length;
    if (header.type == ipc::FrameExit) return true;
  }
  return false;
}

// Frames parsed from everything a connection delivered.
std::vector<ipc::Frame> parseFrames(std::string_view bytes) {
  std::vector<ipc::Frame> frames;
  while (bytes.size() >= ipc::kFrameHeaderBytes) {
    std::array<std::uint8_t, ipc::kFrameHeaderBytes> h;
    std::memcpy(h.data(), bytes.data(), h.size());
    const auto header = ipc::DecodeFrameHeader(h);
    if (bytes.size() < h.size() + header.length) break;
    frames.push_back({header.type, std::string(bytes.substr(h.size(), header.length))});
    bytes.remove_prefix(h.size() + header.length);
  }
  return frames;
}

// A reader that takes about 600 KB/s is far from stalled: it gets the replay of a full ring and
// a megabyte more, every byte, and the exit frame. Each of the daemon's writes must complete well
// within the stall limit at that pace.
TEST_F(ServerTest, ASlowButSteadyReaderIsServedToTheEnd) {
  sys::testing::TempDir dir;
  std::string text;
  for (int i = 0; text.size() < (1 << 20); ++i) text += "line " + std::to_string(i) + " of it\n";
  const std::string shown = onTerminal(text);
  const std::string head = onTerminal(text.substr(0, 300000));
  std::ofstream(dir / "f") << text;
  const std::string cmd =
      "sh -c \"head -c 300000 " + (dir / "f") + "; read x; cat " + (dir / "f") + "\"";

  // The ring fills while a first client reads at full speed.
  auto first = connect();
  net::BufferedStream firstIn(*first);
  const std::string id = co::RunBlocking(io_, [&]() -> asio::awaitable<std::string> {
    co_await ipc::WriteJSONLine(*first, attach({}, cmd));
    auto r = co_await ipc::ReadJSONLine<ipc::Response>(firstIn, ipc::kMaxLineBytes);
    if (!r || !r->ok) co_return "";
    std::size_t got = 0;
    while (got < head.size()) {
      auto f = co_await ipc::ReadFrame(firstIn);
      if (!f) co_return "";
      got += f->payload.size();
    }
    co_return r->id;
  }());
  ASSERT_FALSE(id.empty());
  first->Close();

  auto slow = connectNarrow();
  net::BufferedStream in(*slow);
  const std::string delivered = co::RunBlocking(io_, [&]() -> asio::awaitable<std::string> {
    co_await ipc::WriteJSONLine(*slow, attach(id));
    auto r = co_await ipc::ReadJSONLine<ipc::Response>(in, ipc::kMaxLineBytes);
    if (!r || !r->resumed) co_return "";
    co_await ipc::WriteFrame(*slow, ipc::FrameData, "\n");  // the second cat starts
    asio::steady_timer tick(co_await asio::this_coro::executor);
    auto next = std::chrono::steady_clock::now();
    std::string all;
    std::size_t parsed = 0;
    char buf[16 * 1024];
    for (;;) {
      auto n = co_await in.ReadSome(asio::buffer(buf));
      if (!n) break;
      all.append(buf, *n);
      if (skipFrames(all, parsed)) break;
      next += 26ms;
      tick.expires_at(next);
      co_await tick.async_wait(co::kAwait);
    }
    co_return all;
  }());
  auto frames = parseFrames(delivered);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().type, ipc::FrameExit);
  std::string data;
  for (const auto& f : frames) {
    if (f.type == ipc::FrameData) data += f.payload;
  }
  // The replay is the ring's 256 KiB of the first output, then the echoed line feed.
  const std::string expected = head.substr(head.size() - session::kRingMax) + "\r\n" + shown;
  EXPECT_TRUE(data == expected) << data.size() << " of " << expected.size() << " bytes";
}

}  // namespace
}  // namespace hv::sessiond
