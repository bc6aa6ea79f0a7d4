// The file-channel client against the real file service's channel over a socket pair, and against
// a scripted host for the frames a real host does not send.
#include "desktop/files/file_conn.h"

#include <sys/socket.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json/parse.hpp>

#include "internal/co/coro.h"
#include "internal/files/test_data.h"
#include "internal/files/test_tree.h"
#include "internal/files/wire.h"
#include "internal/net/asio_stream.h"
#include "tests/sessiond/harness.h"

namespace hv::desktop {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using files::testing::RandomBytes;
using files::testing::TestTree;
using namespace std::chrono_literals;

using Host = sessiond::testing::Conn;

class FileConnTest : public ::testing::Test {
 protected:
  ~FileConnTest() override {
    for (auto& c : conns_) c->shutdown();
    conns_.clear();
    work_.reset();
    thread_.join();
    disk_.join();
  }

  // A connection whose other end is `*host` (scripted) or, without `host`, the real channel.
  std::shared_ptr<FileConn> open(std::unique_ptr<Host>* host = nullptr,
                                 std::chrono::steady_clock::duration idle = 60s) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    using Socket = asio::local::stream_protocol::socket;
    if (host) {
      *host = Host::Adopt(fds[0]);
    } else {
      auto server =
          std::make_shared<net::UnixStream>(Socket(io_, asio::local::stream_protocol(), fds[0]));
      asio::co_spawn(
          io_, [this, server]() -> asio::awaitable<void> { co_await svc_.ServeChannel(*server); },
          asio::detached);
    }
    auto hs = std::make_unique<remote::HostStream>();
    hs->raw =
        std::make_unique<net::UnixStream>(Socket(io_, asio::local::stream_protocol(), fds[1]));
    auto br = std::make_unique<net::BufferedStream>(*hs->raw);
    auto c = FileConn::Make("@local", "local", std::move(hs), std::move(br), idle,
                            [this](FileConn*) { ++shutdowns_; });
    conns_.push_back(c);
    return c;
  }

  template <typename T>
  T run(asio::awaitable<T> task) {
    return co::BlockOn(io_.get_executor(), std::move(task));
  }

  // Reads rel from the "home" root, collecting the content.
  TextResult<std::string> read(FileConn& c, const std::string& rel, std::string* content,
                               std::shared_ptr<FileCancelState> cancel = nullptr,
                               FileMeta* meta = nullptr) {
    auto sink = [content](std::string_view b) -> asio::awaitable<TextResult<void>> {
      content->append(b);
      co_return TextResult<void>();
    };
    auto onMeta = [meta](const FileMeta& m) {
      if (meta) *meta = m;
    };
    return run(c.runRead("home", rel, 0, onMeta, sink, std::move(cancel)));
  }

  // Uploads `data` (or the first `limit` bytes of it, as a source that ends early) as `name`.
  TextResult<std::string> upload(FileConn& c, const std::string& name, const std::string& data,
                                 std::size_t limit, bool overwrite = false,
                                 std::shared_ptr<FileCancelState> cancel = nullptr) {
    auto pos = std::make_shared<std::size_t>(0);
    auto source = [&data, limit, pos](char* buf, std::size_t want) -> asio::awaitable<SourceRead> {
      const std::size_t n = std::min(want, std::min(limit, data.size()) - *pos);
      std::memcpy(buf, data.data() + *pos, n);
      *pos += n;
      co_return SourceRead{n, n < want};
    };
    return run(c.runWrite(std::move(cancel), "home", "", name,
                          static_cast<std::int64_t>(data.size()), overwrite, source, {}));
  }

  TestTree tree_;
  asio::thread_pool disk_{2};
  files::Service svc_{disk_.get_executor(), tree_.ServiceOptions()};
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_{[this] { io_.run(); }};
  std::vector<std::shared_ptr<FileConn>> conns_;
  std::atomic<int> shutdowns_{0};
};

json::object record(const ipc::Frame& f) {
  return json::parse(f.payload).as_object();
}

std::string dataPayload(std::uint32_t id, std::string_view content) {
  const auto b = files::encodeOpId(id);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size()) + std::string(content);
}

TEST_F(FileConnTest, ReadsWholeFilesAndUploadsThemBack) {
  const std::string data = RandomBytes(3 * 1024 * 1024 + 17, 7);
  TestTree::Write(tree_.home + "/big.bin", data);
  auto c = open();
  for (int round = 0; round < 2; ++round) {  // op ids go on on one connection
    std::string got;
    FileMeta meta;
    auto r = read(*c, "big.bin", &got, nullptr, &meta);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, "");
    EXPECT_EQ(meta.size, static_cast<std::int64_t>(data.size()));
    EXPECT_TRUE(got == data);
  }
  auto up = upload(*c, "copy.bin", data, data.size());
  ASSERT_TRUE(up) << up.error().text;
  EXPECT_EQ(*up, "");
  EXPECT_TRUE(TestTree::Read(tree_.home + "/copy.bin") == data);

  auto empty = upload(*c, "empty.bin", "", 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  EXPECT_TRUE(std::filesystem::exists(tree_.home + "/empty.bin"));

  auto again = upload(*c, "copy.bin", "x", 1);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->starts_with("exists:")) << *again;
  auto over = upload(*c, "copy.bin", "x", 1, true);
  ASSERT_TRUE(over);
  EXPECT_EQ(*over, "");
  EXPECT_EQ(TestTree::Read(tree_.home + "/copy.bin"), "x");
  EXPECT_TRUE(tree_.OutsideIntact());
}

TEST_F(FileConnTest, ShortSourceCancelsTheUpload) {
  auto c = open();
  const std::string data = RandomBytes(300 * 1024, 3);
  auto r = upload(*c, "short.bin", data, 100 * 1024);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, "cancelled: by client");
  EXPECT_FALSE(std::filesystem::exists(tree_.home + "/short.bin"));
  for (const auto& e : std::filesystem::directory_iterator(tree_.home)) {
    ADD_FAILURE() << "left behind: " << e.path();
  }
  // The connection stays usable.
  TestTree::Write(tree_.home + "/a.txt", "abc");
  std::string got;
  ASSERT_TRUE(read(*c, "a.txt", &got));
  EXPECT_EQ(got, "abc");
}

TEST_F(FileConnTest, FailingSinkAnswersLocalWhateverTheHostSays) {
  TestTree::Write(tree_.home + "/big.bin", RandomBytes(4 << 20, 1));
  auto c = open();
  int calls = 0;
  auto sink = [&calls](std::string_view) -> asio::awaitable<TextResult<void>> {
    ++calls;
    co_return TextError{"disk full"};
  };
  auto r = run(c->runRead("home", "big.bin", 0, {}, sink, nullptr));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, "local: disk full");
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(c->isDead());
}

TEST_F(FileConnTest, CancelBeforeArmIsSentWhenTheOpStarts) {
  TestTree::Write(tree_.home + "/big.bin", RandomBytes(8 << 20, 2));
  auto c = open();
  auto cancel = std::make_shared<FileCancelState>();
  cancel->cancel();
  std::string got;
  auto r = read(*c, "big.bin", &got, cancel);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, "cancelled: by client");
  EXPECT_LT(got.size(), 8u << 20);
  EXPECT_TRUE(cancel->isCanceled());
}

TEST_F(FileConnTest, CreditEverySixteenFramesAndOddFramesIgnored) {
  for (int frames : {15, 16, 33}) {
    SCOPED_TRACE(frames);
    std::unique_ptr<Host> host;
    auto c = open(&host);
    std::thread script([&] {
      auto req = host->Next();
      ASSERT_TRUE(req);
      auto o = record(*req);
      EXPECT_EQ(o.at("op"), "read");
      EXPECT_EQ(o.at("id"), 1);
      EXPECT_EQ(o.at("window"), 32);
      EXPECT_EQ(o.at("offset"), 0);
      EXPECT_FALSE(o.contains("len"));
      host->SendFrame(files::FrameMeta, R"({"id":1,"ok":true,"size":5,"mime":"text/plain"})");
      host->SendFrame(files::FrameMeta, "not json");
      host->SendFrame(files::FrameCredit, R"({"id":1,"n":4})");
      host->SendFrame(files::FrameData, dataPayload(9, "other op"));
      host->SendFrame(files::FrameData, "ab");  // shorter than an op id
      host->SendFrame(files::FrameEnd, R"({"id":2,"ok":false,"error":"not ours"})");
      for (int i = 0; i < frames; ++i) host->SendFrame(files::FrameData, dataPayload(1, "x"));
      host->SendFrame(files::FrameEnd, R"({"id":1,"ok":true})");
    });
    std::string got;
    FileMeta meta;
    auto r = read(*c, "f", &got, nullptr, &meta);
    script.join();
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, "");
    EXPECT_EQ(got, std::string(frames, 'x'));
    EXPECT_EQ(meta.mime, "text/plain");
    c->shutdown();
    int credits = 0;
    while (auto f = host->Next(2s)) {
      auto o = record(*f);
      EXPECT_EQ(o.at("op"), "credit");
      EXPECT_EQ(o.at("n"), 16);
      ++credits;
    }
    EXPECT_EQ(credits, frames / 16);
  }
}

TEST_F(FileConnTest, HostFaultsFailTheConnection) {
  struct Case {
    const char* name;
    std::function<void(Host&)> fault;
  };
  const std::vector<Case> cases = {
      {"oversize payload",
       [](Host& h) {
         auto header = ipc::EncodeFrameHeader(files::FrameData, 2 << 20);
         h.Send(std::string(reinterpret_cast<const char*>(header.data()), header.size()));
       }},
      {"close mid-frame",
       [](Host& h) {
         auto header = ipc::EncodeFrameHeader(files::FrameData, 100);
         h.Send(std::string(reinterpret_cast<const char*>(header.data()), header.size()) + "ab");
         h.ShutdownSend();
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<Host> host;
    auto c = open(&host);
    std::thread script([&] {
      ASSERT_TRUE(host->Next());
      k.fault(*host);
    });
    std::string got;
    auto r = read(*c, "f", &got);
    script.join();
    EXPECT_FALSE(r);
    EXPECT_TRUE(c->isDead());
    // A dead connection answers at once and sends nothing.
    auto again = read(*c, "f", &got);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text, "channel closed");
  }
}

TEST_F(FileConnTest, UploadWaitsForMetaAndClampsCredit) {
  std::unique_ptr<Host> host;
  auto c = open(&host);
  const std::string data = RandomBytes(3 * FileConn::kChunk + 10, 5);
  std::string received;
  std::thread script([&] {
    auto req = host->Next();
    ASSERT_TRUE(req);
    auto o = record(*req);
    EXPECT_EQ(o.at("op"), "write");
    EXPECT_EQ(o.at("size"), data.size());
    EXPECT_EQ(o.at("window"), 32);
    // Credit before the meta, of other ops, zero and negative grants: never a stall, never data
    // before the meta.
    host->SendFrame(files::FrameCredit, R"({"id":1,"n":0})");
    host->SendFrame(files::FrameMeta, R"({"id":7,"ok":true})");
    EXPECT_FALSE(host->Next(300ms));
    host->SendFrame(files::FrameMeta, R"({"id":1,"ok":true})");
    host->SendFrame(files::FrameCredit, R"({"id":1,"n":-5})");
    host->SendFrame(files::FrameCredit, R"({"id":1,"n":1})");
    for (int i = 0; i < 2; ++i) {
      auto f = host->Next();
      ASSERT_TRUE(f);
      ASSERT_EQ(f->type, files::FrameData);
      received += f->payload.substr(4);
    }
    host->SendFrame(files::FrameCredit, R"({"id":1,"n":-1})");
    host->SendFrame(files::FrameCredit, R"({"id":1,"n":1})");
    while (received.size() < data.size()) {
      auto f = host->Next();
      ASSERT_TRUE(f);
      ASSERT_EQ(f->type, files::FrameData);
      EXPECT_LE(f->payload.size(), 4 + FileConn::kChunk);
      received += f->payload.substr(4);
    }
    host->SendFrame(files::FrameEnd, R"({"id":1,"ok":true})");
  });
  auto r = upload(*c, "u", data, data.size());
  script.join();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, "");
  EXPECT_TRUE(received == data);
}

TEST_F(FileConnTest, IdleConnectionShutsDownOnceAndSendsNothingMore) {
  std::unique_ptr<Host> host;
  auto c = open(&host, 200ms);
  // The host sees its end of the stream when the timer fires.
  auto rest = host->ReadToEnd(10s);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, "");
  EXPECT_TRUE(c->isDead());
  c->shutdown();
  EXPECT_EQ(shutdowns_, 1);
  std::string got;
  auto r = read(*c, "f", &got);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "channel closed");
}

}  // namespace
}  // namespace hv::desktop
