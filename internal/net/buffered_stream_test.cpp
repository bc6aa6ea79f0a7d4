#include "internal/net/buffered_stream.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "internal/co/coro.h"
#include "internal/net/asio_stream.h"

namespace hv::net {
namespace {

using co::RunBlocking;

struct Pair {
  asio::io_context io;
  std::unique_ptr<ByteStream> writer, reader;
  Pair() { std::tie(writer, reader) = SocketPair(io.get_executor()); }
  void Send(std::string_view bytes) {
    auto ec = RunBlocking(io, writer->WriteAll(asio::buffer(bytes)));
    ASSERT_FALSE(ec) << ec.message();
  }
};

TEST(BufferedStream, LinesThenExactBytesKeepWhatCameWithTheLine) {
  Pair p;
  BufferedStream in(*p.reader);
  p.Send("first\nsecond\nABCDE");
  EXPECT_EQ(RunBlocking(p.io, in.ReadLine(100)).value(), "first");
  EXPECT_EQ(RunBlocking(p.io, in.ReadLine(100)).value(), "second");
  EXPECT_EQ(in.Buffered(), 5u);
  char got[5];
  EXPECT_FALSE(RunBlocking(p.io, in.ReadExact(asio::buffer(got))));
  EXPECT_EQ(std::string_view(got, 5), "ABCDE");
}

TEST(BufferedStream, LineLimitCountsTheLineFeed) {
  Pair p;
  BufferedStream in(*p.reader);
  p.Send("abcd\n");
  EXPECT_EQ(RunBlocking(p.io, in.ReadLine(5)).value(), "abcd");
  p.Send("abcde\n");
  EXPECT_EQ(RunBlocking(p.io, in.ReadLine(5)).error(), ReadErrc::line_too_long);
}

TEST(BufferedStream, EndOfStreamBeforeLineFeedIsAnError) {
  Pair p;
  BufferedStream in(*p.reader);
  p.Send("no line feed");
  p.writer->ShutdownSend();
  EXPECT_EQ(RunBlocking(p.io, in.ReadLine(100)).error(), asio::error::eof);
}

TEST(BufferedStream, ExactReadAcrossManyWritesAndLargeSizes) {
  Pair p;
  BufferedStream in(*p.reader);
  std::string big(300000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::string got(big.size(), '\0');
  auto reader = [&]() -> asio::awaitable<error_code> {
    co_return co_await in.ReadExact(asio::buffer(got));
  };
  auto writer = [&]() -> asio::awaitable<void> {
    for (std::size_t off = 0; off < big.size(); off += 7000) {
      co_await p.writer->WriteAll(
          asio::buffer(big.data() + off, std::min<std::size_t>(7000, big.size() - off)));
    }
  };
  asio::co_spawn(p.io, writer(), asio::detached);
  EXPECT_FALSE(RunBlocking(p.io, reader()));
  EXPECT_EQ(got, big);
}

TEST(BufferedStream, TruncatedExactReadIsEof) {
  Pair p;
  BufferedStream in(*p.reader);
  p.Send("abc");
  p.writer->ShutdownSend();
  char got[5];
  EXPECT_EQ(RunBlocking(p.io, in.ReadExact(asio::buffer(got))), asio::error::eof);
}

TEST(BufferedStream, PeekConsumesNothingAndKeepsShortInputAtEof) {
  Pair p;
  BufferedStream in(*p.reader);
  p.Send("ab");
  asio::co_spawn(p.io, p.writer->WriteAll(asio::buffer(std::string_view("cdef"))), asio::detached);
  EXPECT_FALSE(RunBlocking(p.io, in.Peek(5)));
  EXPECT_EQ(in.Unread().substr(0, 5), "abcde");
  p.writer->ShutdownSend();
  EXPECT_EQ(RunBlocking(p.io, in.Peek(10)), asio::error::eof);
  EXPECT_EQ(in.Unread(), "abcdef");
  char got[6];
  EXPECT_FALSE(RunBlocking(p.io, in.ReadExact(asio::buffer(got))));
  EXPECT_EQ(std::string_view(got, 6), "abcdef");
}

}  // namespace
}  // namespace hv::net
