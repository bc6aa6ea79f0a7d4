#include "internal/ipc/ipc.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "internal/co/coro.h"
#include "internal/net/asio_stream.h"

namespace hv::ipc {
namespace {

using co::RunBlocking;

std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += fmt::format("{:02X}", c);
  }
  return out;
}

struct Wire {
  asio::io_context io;
  std::unique_ptr<net::ByteStream> a, b;
  std::unique_ptr<net::BufferedStream> in;
  Wire() {
    std::tie(a, b) = net::SocketPair(io.get_executor());
    in = std::make_unique<net::BufferedStream>(*b);
  }
  void Send(std::string_view bytes) {
    ASSERT_FALSE(RunBlocking(io, a->WriteAll(asio::buffer(bytes))));
  }
  void End() { a->ShutdownSend(); }
  // Everything written to `a` until it is closed, as hex.
  std::string Drain() {
    a->ShutdownSend();
    std::string all;
    char buf[4096];
    for (;;) {
      auto n = RunBlocking(io, b->ReadSome(asio::buffer(buf)));
      if (!n) break;
      all.append(buf, *n);
    }
    return hex(all);
  }
};

TEST(Frames, BytesOnTheWire) {
  struct Case {
    std::uint8_t type;
    std::string payload;
    std::string_view wire;
  } cases[] = {
      {FrameResize, ResizePayload(120, 30), "02 00 00 00 04 00 78 00 1E"},
      {FrameResize, ResizePayload(200, 50), "02 00 00 00 04 00 C8 00 32"},
      {FrameExit, "", "03 00 00 00 00"},
      {FrameKicked, "", "04 00 00 00 00"},
      {FrameData, "hi", "01 00 00 00 02 68 69"},
  };
  for (const auto& c : cases) {
    Wire w;
    ASSERT_FALSE(RunBlocking(w.io, WriteFrame(*w.a, c.type, c.payload)));
    EXPECT_EQ(w.Drain(), c.wire);
  }
}

TEST(Frames, ZeroLengthFrameIsFollowedDirectlyByTheNext) {
  Wire w;
  w.Send(std::string("\x03\0\0\0\0\x01\0\0\0\x01x", 11));
  auto first = RunBlocking(w.io, ReadFrame(*w.in));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->type, FrameExit);
  EXPECT_TRUE(first->payload.empty());
  auto second = RunBlocking(w.io, ReadFrame(*w.in));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->type, FrameData);
  EXPECT_EQ(second->payload, "x");
}

TEST(Frames, TruncatedAndOversizedFramesAreErrors) {
  struct Case {
    std::string bytes;
    error_code want;
  } cases[] = {
      {std::string("\x01\0\0", 3), asio::error::eof},
      {std::string("\x01\0\0\0\x05hi", 7), asio::error::eof},
      {std::string("\x01\x7f\xff\xff\xff", 5), net::ReadErrc::too_large},
      {std::string("\x01\x00\x10\x00\x01", 5), net::ReadErrc::too_large},
  };
  for (const auto& c : cases) {
    Wire w;
    w.Send(c.bytes);
    w.End();
    auto f = RunBlocking(w.io, ReadFrame(*w.in));
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), c.want) << hex(c.bytes);
  }
}

TEST(Frames, ReplaySizedFrameFitsTheDefaultCap) {
  Wire w;
  std::string replay(262144, 'r');
  auto writer = [&]() -> asio::awaitable<void> { co_await WriteFrame(*w.a, FrameData, replay); };
  asio::co_spawn(w.io, writer(), asio::detached);
  auto f = RunBlocking(w.io, ReadFrame(*w.in));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->payload.size(), replay.size());
}

TEST(Frames, ResizeParsing) {
  std::uint16_t cols = 0, rows = 0;
  EXPECT_FALSE(ParseResize(std::string("\0\x50\0", 3), &cols, &rows));
  ASSERT_TRUE(ParseResize(ResizePayload(65535, 1), &cols, &rows));
  EXPECT_EQ(cols, 65535);
  EXPECT_EQ(rows, 1);
}

TEST(JSONLines, LineThenPipelinedFrames) {
  Wire w;
  Request req{.op = "attach", .token = "t"};
  ASSERT_FALSE(RunBlocking(w.io, WriteJSONLine(*w.a, req)));
  ASSERT_FALSE(RunBlocking(w.io, WriteFrame(*w.a, FrameResize, ResizePayload(80, 24))));
  ASSERT_FALSE(RunBlocking(w.io, WriteFrame(*w.a, FrameData, "ls\n")));
  auto got = RunBlocking(w.io, ReadJSONLine<Request>(*w.in));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->op, "attach");
  EXPECT_EQ(RunBlocking(w.io, ReadFrame(*w.in))->type, FrameResize);
  EXPECT_EQ(RunBlocking(w.io, ReadFrame(*w.in))->payload, "ls\n");
}

TEST(JSONLines, EmptyListReplyIsExactlyOkTrue) {
  Wire w;
  ASSERT_FALSE(RunBlocking(w.io, WriteJSONLine(*w.a, Response{.ok = true})));
  EXPECT_EQ(w.Drain(), hex("{\"ok\":true}\n"));
}

TEST(JSONLines, Errors) {
  struct Case {
    std::string bytes;
    std::size_t maxLen;
  } cases[] = {
      {R"({"op":"hello"})", kMaxLineBytes},  // no line feed before the end
      {"{\"op\":\"hello\"}\n", 10},          // over the cap
      {"{\"op\":7}\n", kMaxLineBytes},       // wrong type
      {"not json\n", kMaxLineBytes},
  };
  for (const auto& c : cases) {
    Wire w;
    w.Send(c.bytes);
    w.End();
    EXPECT_FALSE(RunBlocking(w.io, ReadJSONLine<Request>(*w.in, c.maxLen))) << c.bytes;
  }
}

TEST(Tokens, ConstantTimeCompareRules) {
  EXPECT_TRUE(TokenEqual("kx-abc", "kx-abc"));
  EXPECT_FALSE(TokenEqual("kx-abc", "kx-abd"));
  EXPECT_FALSE(TokenEqual("kx-abc", "kx-ab"));
  EXPECT_FALSE(TokenEqual("", ""));
  EXPECT_FALSE(TokenEqual("", "x"));
}

}  // namespace
}  // namespace hv::ipc
