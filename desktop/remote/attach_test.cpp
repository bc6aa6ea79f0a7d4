// attachAndRun and its link over an in-process stream, against a scripted host end.
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "desktop/remote/attach.h"
#include "internal/co/coro.h"
#include "internal/ipc/ipc.h"
#include "internal/net/asio_stream.h"

namespace hv::desktop::remote {
namespace {

namespace asio = boost::asio;
using ::testing::ElementsAre;

// Counts the writes made on the stream it wraps.
class CountingStream final : public net::ByteStream {
 public:
  explicit CountingStream(std::unique_ptr<net::ByteStream> inner) : inner_(std::move(inner)) {}
  asio::any_io_executor Executor() override { return inner_->Executor(); }
  asio::awaitable<net::Result<std::size_t>> ReadSome(asio::mutable_buffer b) override {
    return inner_->ReadSome(b);
  }
  asio::awaitable<net::error_code> WriteAll(std::span<const asio::const_buffer> bufs) override {
    ++writes;
    return inner_->WriteAll(bufs);
  }
  using ByteStream::WriteAll;
  void ShutdownSend() override { inner_->ShutdownSend(); }
  void Close() override { inner_->Close(); }
  std::string LocalAddress() const override { return ""; }
  std::string RemoteAddress() const override { return ""; }
  int writes = 0;

 private:
  std::unique_ptr<net::ByteStream> inner_;
};

class Attach : public ::testing::Test {
 protected:
  Attach() : thread_([this] { io_.run(); }) { fresh(); }
  // A new stream pair; the client end counts its writes.
  void fresh() {
    auto [client, host] = net::SocketPair(io_.get_executor());
    host_ = std::move(host);
    auto counting = std::make_unique<CountingStream>(std::move(client));
    counting_ = counting.get();
    hs_ = std::make_unique<HostStream>();
    hs_->raw = std::move(counting);
    hs_->close = [s = counting_] { s->Close(); };
  }
  ~Attach() override {
    asio::post(io_, [this] { host_->Close(); });
    work_.reset();
    thread_.join();
  }

  template <typename T>
  T run(asio::awaitable<T> task) {
    return co::BlockOn(io_.get_executor(), std::move(task));
  }
  // The host end: reads the attach line, then writes `answer` (and with `end`, nothing more).
  std::string hostAnswers(std::string answer, bool end = false) {
    return run(
        [](net::ByteStream& h, std::string answer, bool end) -> asio::awaitable<std::string> {
          net::BufferedStream in(h);
          auto line = co_await in.ReadLine(1 << 20);
          (void)co_await h.WriteAll(asio::buffer(answer));
          if (end) h.ShutdownSend();
          co_return line ? *line : "";
        }(*host_, std::move(answer), end));
  }
  DialOutcome attach(AttachRecord r = {.token = "tok", .shell = "bash", .cols = 120, .rows = 30}) {
    return run(attachAndRun(std::move(hs_), r, true));
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;
  std::unique_ptr<net::ByteStream> host_;
  CountingStream* counting_ = nullptr;
  std::unique_ptr<HostStream> hs_;
};

// The attach line in one write; the reply line and frames right behind it in one host write;
// data and events reach the sink, the exit frame ends the link.
TEST_F(Attach, OneWriteThenFramesBothWays) {
  auto hostSide = std::async(std::launch::async, [&] {
    return hostAnswers(R"({"type":"session","id":"s9","resumed":false})"
                       "\n" +
                       ipc::EncodeFrame(1, "hello ") +
                       ipc::EncodeFrame(5, R"({"type":"agent","agent":"claude"})") +
                       ipc::EncodeFrame(7, "ignored") + ipc::EncodeFrame(1, "world"));
  });
  DialOutcome r = attach();
  EXPECT_EQ(
      hostSide.get(),
      R"({"cols":120,"config":null,"events":true,"proxy":"","rows":30,"session":"","shell":"bash","target":"","token":"tok"})");
  ASSERT_TRUE(r.link) << r.error;
  EXPECT_EQ(r.id, "s9");
  EXPECT_EQ(counting_->writes, 1);
  EXPECT_TRUE(r.link->direct);
  EXPECT_FALSE(r.link->e2e);

  std::mutex mu;
  std::string data;
  std::vector<std::string> events;
  r.link->start({.onData =
                     [&](std::string_view b) {
                       std::lock_guard lock(mu);
                       data += b;
                     },
                 .onEvent =
                     [&](std::string e) {
                       std::lock_guard lock(mu);
                       events.push_back(e);
                     }});
  EXPECT_TRUE(run(r.link->write("ls\r")));
  EXPECT_TRUE(run(r.link->resize(100, 70000)));
  auto sent = run([](net::ByteStream& h) -> asio::awaitable<std::vector<ipc::Frame>> {
    net::BufferedStream in(h);
    std::vector<ipc::Frame> out;
    for (int i = 0; i < 2; ++i) out.push_back(*co_await ipc::ReadFrame(in));
    (void)co_await h.WriteAll(asio::buffer(ipc::EncodeFrame(3, "")));
    co_return out;
  }(*host_));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, ipc::FrameData);
  EXPECT_EQ(sent[0].payload, "ls\r");
  EXPECT_EQ(sent[1].type, ipc::FrameResize);
  EXPECT_EQ(sent[1].payload, std::string("\x00\x64\xff\xff", 4));
  run(r.link->waitDone());
  EXPECT_TRUE(r.link->exited);
  EXPECT_FALSE(r.link->kicked);
  std::lock_guard lock(mu);
  EXPECT_EQ(data, "hello world");
  EXPECT_THAT(events, ElementsAre(R"({"type":"agent","agent":"claude"})"));
}

// Replies that refuse or cannot be read; none makes a link.
TEST_F(Attach, RefusalsAndBrokenReplies) {
  struct Case {
    std::string answer;
    bool gone;
    std::string error;
  };
  const Case cases[] = {
      {"{\"type\":\"gone\",\"id\":\"\",\"resumed\":false}\n", true, "session-gone"},
      {"{\"ok\":false,\"error\":\"unauthorized\"}\n", false, "attach rejected: unauthorized"},
      {"{\"ok\":false,\"error\":\"e2e required\"}\n", false, "attach rejected: e2e required"},
      {"{\"type\":\"session\",\"id\":\"\"}\n", false, "attach rejected: "},
      {"not json\n", false, "attach rejected: "},
      {"{\"type\":\"session\",\"id\":\"s1\"", false, "End of file"},
      {std::string(70000, 'x') + "\n", false, "line too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    fresh();
    auto hostSide = std::async(std::launch::async, [&] { return hostAnswers(c.answer, true); });
    DialOutcome r = attach();
    hostSide.get();
    EXPECT_FALSE(r.link);
    EXPECT_EQ(r.gone, c.gone);
    EXPECT_THAT(r.error, ::testing::HasSubstr(c.error));
  }
}

// A frame cut off by the host's end, or announced larger than any the link takes, ends the link
// (as a transport failure: neither exit nor kick).
TEST_F(Attach, TruncatedOrHugeFrameEndsTheLink) {
  for (const std::string& tail :
       {ipc::EncodeFrame(1, "abcdef").substr(0, 8), std::string("\x01\x7f\xff\xff\xff", 5)}) {
    fresh();
    auto hostSide = std::async(std::launch::async, [&] {
      hostAnswers("{\"type\":\"session\",\"id\":\"s1\",\"resumed\":true}\n" + tail, true);
    });
    DialOutcome r = attach();
    hostSide.get();
    ASSERT_TRUE(r.link);
    r.link->start({.onData = [](std::string_view) {}, .onEvent = [](std::string) {}});
    run(r.link->waitDone());
    EXPECT_FALSE(r.link->exited);
    EXPECT_FALSE(r.link->kicked);
    EXPECT_FALSE(run(r.link->write("x")));
  }
}

}  // namespace
}  // namespace hv::desktop::remote
