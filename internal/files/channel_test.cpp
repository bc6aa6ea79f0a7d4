// The file channel driven from the client's end of a socket pair.
#include <sodium.h>

#include <condition_variable>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "internal/co/coro.h"
#include "internal/files/frame_writer.h"
#include "internal/files/test_channel.h"
#include "internal/files/test_data.h"
#include "internal/files/test_tree.h"
#include "internal/ipc/ipc.h"

namespace hv::files {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using testing::ChannelHarness;
using testing::Client;
using testing::Collect;
using testing::ErrText;
using testing::NextFrame;
using testing::OpResult;
using testing::ReadReq;
using testing::Request;
using testing::TestTree;
using testing::Upload;
namespace json = boost::json;

constexpr std::size_t kChunk = kMaxChunk;

std::string sha256(std::string_view data) {
  unsigned char h[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return std::string(reinterpret_cast<char*>(h), sizeof h);
}

std::string header(std::uint8_t type, std::uint32_t length) {
  const auto h = ipc::EncodeFrameHeader(type, length);
  return std::string(reinterpret_cast<const char*>(h.data()), h.size());
}

// Partial upload files left in `dir`.
int partials(const std::string& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().string().ends_with(".hvpart")) ++n;
  }
  return n;
}

class ChannelTest : public ::testing::Test {
 protected:
  // Data frames that arrive within `quiet` of each other.
  int countDataFrames(Client& c, std::chrono::milliseconds quiet = 300ms) {
    int n = 0;
    while (auto f = NextFrame(c, quiet)) {
      EXPECT_EQ(f->type, FrameData);
      ++n;
    }
    return n;
  }
  void writeChunks(const std::string& name, std::size_t chunks) {
    TestTree::Write(tree_.home + "/" + name, std::string(chunks * kChunk, 'z'));
  }
  bool eventuallyIdle() {
    return sessiond::testing::Eventually([&] { return channels_.Serving() == 0; });
  }

  TestTree tree_;
  ChannelHarness channels_{tree_.ServiceOptions()};
};

TEST_F(ChannelTest, MalformedFramesCloseWithoutAWord) {
  const std::string cases[] = {
      header(FrameRequest, 0),
      header(FrameRequest, 4097) + std::string(4097, ' '),
      header(FrameData, 3) + "abc",
      header(FrameData, 65541) + std::string(65541, 'x'),
      header(FrameMeta, 2) + "{}",
      header(FrameEnd, 2) + "{}",
      header(FrameCredit, 2) + "{}",
      header(0xFF, 2) + "{}",
      header(0x00, 0),
      "\x10\x00\x00"s,  // a short header, then the client's end
  };
  for (const auto& bytes : cases) {
    auto c = channels_.Open();
    c->Send(bytes);
    c->ShutdownSend();
    EXPECT_EQ(c->ReadToEnd(), "") << ::testing::PrintToString(bytes.substr(0, 5));
  }
  EXPECT_TRUE(eventuallyIdle());
}

TEST_F(ChannelTest, BadRequestsAreAnsweredAndTheChannelGoesOn) {
  auto c = channels_.Open();
  const char* malformed[] = {
      "{",
      "[]",
      R"({"op":"read","id":"5"})",
      R"({"op":"read","id":-1})",
      R"({"op":"read","id":4294967296})",
      R"({"op":"stat","id":1.5})",
      R"({"op":"read","id":1,"offset":"0"})",
      R"({"op":"write","id":1,"overwrite":1})",
  };
  for (const char* req : malformed) {
    Request(*c, req);
    auto f = NextFrame(*c);
    ASSERT_TRUE(f) << req;
    EXPECT_EQ(f->type, FrameEnd);
    EXPECT_EQ(json::serialize(f->record),
              R"({"id":0,"ok":false,"error":"bad_req: malformed request"})")
        << req;
  }
  Request(*c, R"({"op":"frobnicate","id":7})");
  EXPECT_EQ(Collect(*c, 7).error, ErrText(Errc::unknown_op));
  // Unknown keys and null are ignored.
  Request(*c, R"({"op":"stat","id":8,"root":"home","rel":null,"extra":[1]})");
  EXPECT_TRUE(Collect(*c, 8).ok());
}

TEST_F(ChannelTest, ReadsWholeFilesAndRanges) {
  const std::string big = testing::RandomBytes(100 << 20, 1);
  TestTree::Write(tree_.home + "/big.bin", big);
  auto c = channels_.Open();
  OpResult whole = testing::ReadFile(*c, "home", "big.bin");
  ASSERT_TRUE(whole.ok()) << whole.error;
  EXPECT_EQ(whole.content.size(), big.size());
  EXPECT_TRUE(sha256(whole.content) == sha256(big));
  ASSERT_EQ(whole.frames.size(), 1u);
  const json::object& meta = whole.frames[0].record;
  EXPECT_EQ(meta.at("size").to_number<std::int64_t>(), 100 << 20);
  EXPECT_EQ(meta.at("mime").as_string(), "application/octet-stream");
  EXPECT_GT(meta.at("mtime").to_number<std::int64_t>(), 0);
  EXPECT_FALSE(meta.contains("name") || meta.contains("dir") || meta.contains("text"));

  struct Case {
    std::int64_t offset, len;
    std::string want;
  };
  const Case ranges[] = {
      {1000, 10, big.substr(1000, 10)},
      {static_cast<std::int64_t>(big.size()) - 5, 100, big.substr(big.size() - 5)},
      {static_cast<std::int64_t>(big.size()), 0, ""},
      {static_cast<std::int64_t>(big.size()) + 100, 10, ""},
      {3 * static_cast<std::int64_t>(kChunk) + 7, 2 * kChunk,
       big.substr(3 * kChunk + 7, 2 * kChunk)},
  };
  std::uint32_t id = 2;
  for (const auto& r : ranges) {
    auto req = ReadReq(id, "home", "big.bin");
    req["offset"] = r.offset;
    req["len"] = r.len;
    Request(*c, req);
    OpResult got = Collect(*c, id++);
    EXPECT_TRUE(got.ok()) << got.error;
    EXPECT_TRUE(got.content == r.want) << r.offset;
    ASSERT_EQ(got.frames.size(), 1u);  // the meta frame always has the whole size
    EXPECT_EQ(got.frames[0].record.at("size").to_number<std::int64_t>(), 100 << 20);
  }
}

TEST_F(ChannelTest, FailedReadsSendNoMeta) {
  auto c = channels_.Open();
  TestTree::Write(tree_.home + "/f", "data");
  struct Case {
    std::string root, rel;
    std::int64_t offset;
    Errc want;
  };
  const Case cases[] = {
      {"home", "f", -1, Errc::bad_offset},       {"home", "", 0, Errc::is_a_directory},
      {"computer", "", 0, Errc::is_a_directory}, {"home", "missing", 0, Errc::no_such_file},
      {"nowhere", "f", 0, Errc::unknown_root},
  };
  std::uint32_t id = 1;
  for (const auto& k : cases) {
    auto req = ReadReq(id, k.root, k.rel);
    req["offset"] = k.offset;
    Request(*c, req);
    OpResult r = Collect(*c, id++);
    EXPECT_EQ(r.error, ErrText(k.want)) << k.rel;
    EXPECT_TRUE(r.frames.empty()) << k.rel;
  }
}

TEST_F(ChannelTest, ReadsArePacedByCredit) {
  writeChunks("paced.bin", 300);
  auto c = channels_.Open();
  // No window: 32 frames, then nothing until credit. Grants of 0 or less do nothing; a grant
  // above 128 counts as 128.
  Request(*c, ReadReq(1, "home", "paced.bin"));
  ASSERT_EQ(NextFrame(*c)->type, FrameMeta);
  EXPECT_EQ(countDataFrames(*c), 32);
  Request(*c, R"({"op":"credit","id":1,"n":0})");
  Request(*c, R"({"op":"credit","id":1,"n":-5})");
  Request(*c, R"({"op":"credit","id":99,"n":16})");
  EXPECT_EQ(countDataFrames(*c), 0);
  Request(*c, R"({"op":"credit","id":1,"n":1000000000000})");
  EXPECT_EQ(countDataFrames(*c), 128);
  Request(*c, R"({"op":"cancel","id":1})");
  EXPECT_EQ(Collect(*c, 1).error, ErrText(Errc::cancelled));

  // A window of 500 acts as 128.
  auto req = ReadReq(2, "home", "paced.bin");
  req["window"] = 500;
  Request(*c, req);
  ASSERT_EQ(NextFrame(*c)->type, FrameMeta);
  EXPECT_EQ(countDataFrames(*c), 128);
  Request(*c, R"({"op":"cancel","id":2})");
  EXPECT_EQ(Collect(*c, 2).error, ErrText(Errc::cancelled));
}

TEST_F(ChannelTest, GrantsBeyond128QueuedAreLost) {
  writeChunks("queued.bin", 300);
  auto c = channels_.Open();
  // The client reads nothing at first, so the read blocks on a full socket while 200 grants
  // arrive: 128 are queued, the rest dropped. Each frame then spends one grant.
  Request(*c, ReadReq(1, "home", "queued.bin"));
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 200; ++i) Request(*c, R"({"op":"credit","id":1,"n":1})");
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(NextFrame(*c)->type, FrameMeta);
  EXPECT_EQ(countDataFrames(*c), 32 + 128);
}

TEST_F(ChannelTest, ProcessAndChannelLimits) {
  writeChunks("slow.bin", 4);
  auto slowRead = [&](Client& c, std::uint32_t id) {
    auto req = ReadReq(id, "home", "slow.bin");
    req["window"] = 1;
    Request(c, req);
    EXPECT_EQ(NextFrame(c)->type, FrameMeta);
    EXPECT_EQ(NextFrame(c)->type, FrameData);
  };
  auto a = channels_.Open(), b = channels_.Open(), third = channels_.Open();
  slowRead(*a, 1);
  Request(*a, ReadReq(2, "home", "slow.bin"));
  EXPECT_EQ(Collect(*a, 2).error, ErrText(Errc::read_in_flight));
  slowRead(*b, 1);
  Request(*third, ReadReq(1, "home", "slow.bin"));
  EXPECT_EQ(Collect(*third, 1).error, ErrText(Errc::read_limit));

  // A fifth channel hears why and is closed.
  auto fourth = channels_.Open();
  Request(*fourth, R"({"op":"stat","id":1,"root":"home"})");
  ASSERT_TRUE(Collect(*fourth, 1).ok());
  auto fifth = channels_.Open();
  const std::string busy = R"({"id":0,"ok":false,"error":"busy: too many file channels"})";
  EXPECT_EQ(fifth->ReadToEnd(), header(FrameEnd, busy.size()) + busy);

  // Every slot comes back, whatever ended the ops.
  a.reset();
  b.reset();
  third.reset();
  fourth.reset();
  ASSERT_TRUE(eventuallyIdle());
  auto c1 = channels_.Open(), c2 = channels_.Open();
  for (std::uint32_t id = 1; id <= 200; ++id) {
    Request(*c1, ReadReq(id, "home", "missing"));
    EXPECT_FALSE(Collect(*c1, id).ok());
  }
  slowRead(*c1, 500);
  slowRead(*c2, 500);
}

TEST_F(ChannelTest, StatCarriesEveryField) {
  TestTree::Write(tree_.home + "/notes.md", "# x");
  auto c = channels_.Open();
  Request(*c, R"({"op":"stat","id":3,"root":"home","rel":"notes.md"})");
  OpResult r = Collect(*c, 3);
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.frames.size(), 1u);
  const json::object& m = r.frames[0].record;
  EXPECT_EQ(m.at("name").as_string(), "notes.md");
  EXPECT_EQ(m.at("size").to_number<int>(), 3);
  EXPECT_EQ(m.at("mime").as_string(), "text/markdown");
  EXPECT_TRUE(m.at("text").as_bool());
  EXPECT_FALSE(m.contains("dir"));
  Request(*c, R"({"op":"stat","id":4,"root":"home","rel":"nope"})");
  r = Collect(*c, 4);
  EXPECT_EQ(r.error, ErrText(Errc::no_such_file));
  EXPECT_TRUE(r.frames.empty());
}

TEST_F(ChannelTest, Uploads) {
  auto c = channels_.Open();
  const std::string& h = tree_.home;

  // Zero bytes: meta, the initial credit, success; an empty file.
  OpResult empty = Upload(*c, "home", "", "empty.txt", "");
  ASSERT_TRUE(empty.ok()) << empty.error;
  ASSERT_EQ(empty.frames.size(), 2u);
  EXPECT_EQ(json::serialize(empty.frames[0].record), R"({"id":1,"ok":true,"size":0})");
  EXPECT_EQ(json::serialize(empty.frames[1].record), R"({"id":1,"n":32})");
  EXPECT_TRUE(std::filesystem::exists(h + "/empty.txt"));

  // The 16th frame being the last: its grant of 16 comes before the end.
  const std::string sixteen = testing::RandomBytes(15 * kChunk + 100, 2);
  OpResult grants = Upload(*c, "home", "", "sixteen.bin", sixteen, false, 2);
  ASSERT_TRUE(grants.ok()) << grants.error;
  ASSERT_EQ(grants.frames.size(), 3u);
  EXPECT_EQ(json::serialize(grants.frames[2].record), R"({"id":2,"n":16})");
  EXPECT_TRUE(TestTree::Read(h + "/sixteen.bin") == sixteen);

  // Without overwrite an existing file stays; nothing partial is left.
  EXPECT_EQ(Upload(*c, "home", "", "sixteen.bin", "new", false, 3).error,
            ErrText(Errc::file_exists));
  EXPECT_EQ(partials(h), 0);
  std::filesystem::create_directories(h + "/folder");
  EXPECT_EQ(Upload(*c, "home", "", "folder", "new", true, 4).error, ErrText(Errc::folder_exists));
  // A link is judged by what it names inside the root: one to a folder is a folder and stays.
  std::filesystem::create_directory_symlink("folder", h + "/linkdir");
  EXPECT_EQ(Upload(*c, "home", "", "linkdir", "new", true, 10).error, ErrText(Errc::folder_exists));
  EXPECT_TRUE(std::filesystem::is_symlink(h + "/linkdir"));
  std::filesystem::create_symlink("sixteen.bin", h + "/linkfile");
  EXPECT_EQ(Upload(*c, "home", "", "linkfile", "new", false, 11).error, ErrText(Errc::file_exists));
  EXPECT_EQ(partials(h), 0);
  EXPECT_EQ(Upload(*c, "computer", "", "x", "new", true, 5).error,
            ErrText(Errc::cannot_upload_here));
  EXPECT_EQ(Upload(*c, "home", "missing", "x", "new", true, 6).error, ErrText(Errc::no_such_file));

  const std::string badNames[] = {"", ".", "..", "a/b", "a\\b", "a\0b"s};
  for (const auto& name : badNames) {
    EXPECT_EQ(Upload(*c, "home", "", name, "x").error, ErrText(Errc::bad_upload)) << name;
  }
  Request(*c, R"({"op":"write","id":9,"root":"home","name":"neg","size":-1})");
  EXPECT_EQ(Collect(*c, 9).error, ErrText(Errc::bad_upload));
}

TEST_F(ChannelTest, OverwriteReplacesOnlyAtTheEnd) {
  const std::string& h = tree_.home;
  TestTree::Write(h + "/doc.txt", "old content");
  auto c = channels_.Open();
  const std::string data = testing::RandomBytes(3 * kChunk, 3);
  Request(*c, R"({"op":"write","id":1,"root":"home","name":"doc.txt","overwrite":true,"size":)" +
                  std::to_string(data.size()) + "}");
  ASSERT_EQ(NextFrame(*c)->type, FrameMeta);
  ASSERT_EQ(NextFrame(*c)->type, FrameCredit);
  testing::SendData(*c, 1, data.substr(0, kChunk));
  testing::SendData(*c, 2, "not this upload's");  // another op id: dropped
  testing::SendData(*c, 1, data.substr(kChunk, kChunk));
  Request(*c, R"({"op":"stat","id":5,"root":"home","rel":"doc.txt"})");
  ASSERT_TRUE(Collect(*c, 5).ok());
  EXPECT_EQ(TestTree::Read(h + "/doc.txt"), "old content");
  EXPECT_EQ(partials(h), 1);
  testing::SendData(*c, 1, data.substr(2 * kChunk));
  EXPECT_TRUE(Collect(*c, 1).ok());
  EXPECT_TRUE(TestTree::Read(h + "/doc.txt") == data);
  EXPECT_EQ(partials(h), 0);
}

TEST_F(ChannelTest, AbortedUploadsLeaveNothing) {
  const std::string& h = tree_.home;
  auto c = channels_.Open();
  // More than announced.
  Request(*c, R"({"op":"write","id":1,"root":"home","name":"excess","size":3})");
  ASSERT_EQ(NextFrame(*c)->type, FrameMeta);
  ASSERT_EQ(NextFrame(*c)->type, FrameCredit);
  testing::SendData(*c, 1, "abcd");
  EXPECT_EQ(Collect(*c, 1).error, ErrText(Errc::more_data));
  // A second upload while one is in flight, then the client's cancel.
  Request(*c, R"({"op":"write","id":2,"root":"home","name":"cancelled","size":10})");
  ASSERT_EQ(NextFrame(*c)->type, FrameMeta);
  ASSERT_EQ(NextFrame(*c)->type, FrameCredit);
  Request(*c, R"({"op":"write","id":3,"root":"home","name":"other","size":10})");
  EXPECT_EQ(Collect(*c, 3).error, ErrText(Errc::upload_in_flight));
  Request(*c, R"({"op":"cancel","id":77})");  // names nothing: ignored
  Request(*c, R"({"op":"cancel","id":2})");
  EXPECT_EQ(Collect(*c, 2).error, ErrText(Errc::cancelled));
  // The client going away mid-upload.
  Request(*c, R"({"op":"write","id":4,"root":"home","name":"dropped","size":10})");
  ASSERT_EQ(NextFrame(*c)->type, FrameMeta);
  testing::SendData(*c, 4, "abc");
  c.reset();
  ASSERT_TRUE(eventuallyIdle());
  for (const char* name : {"excess", "cancelled", "other", "dropped"}) {
    EXPECT_FALSE(std::filesystem::exists(h + "/" + name)) << name;
  }
  EXPECT_EQ(partials(h), 0);
}

TEST_F(ChannelTest, TwoChannelsUploadingOneNameLeaveOneWholeInput) {
  const std::string a = testing::RandomBytes(40 * kChunk, 4),
                    b = testing::RandomBytes(40 * kChunk, 5);
  auto ca = channels_.Open(), cb = channels_.Open();
  OpResult ra, rb;
  std::thread ta([&] { ra = Upload(*ca, "home", "", "same.bin", a); });
  std::thread tb([&] { rb = Upload(*cb, "home", "", "same.bin", b); });
  ta.join();
  tb.join();
  // Both used op id 1; the one that finished second may not replace the first.
  EXPECT_NE(ra.ok(), rb.ok()) << ra.error << " / " << rb.error;
  EXPECT_EQ(ra.ok() ? rb.error : ra.error, ErrText(Errc::file_exists));
  EXPECT_TRUE(TestTree::Read(tree_.home + "/same.bin") == (ra.ok() ? a : b));
  EXPECT_EQ(partials(tree_.home), 0);
}

TEST_F(ChannelTest, AReadAndAnUploadShareTheChannel) {
  const std::string down = testing::RandomBytes(20 << 20, 6),
                    up = testing::RandomBytes(20 << 20, 7);
  TestTree::Write(tree_.home + "/down.bin", down);
  auto c = channels_.Open();
  // The read runs with a window that never needs credit, the upload follows its grants; the
  // frames of both arrive whole and in order on the one stream.
  auto req = ReadReq(1, "home", "down.bin");
  req["window"] = 128;
  Request(*c, req);
  Request(*c, R"({"op":"write","id":2,"root":"home","name":"up.bin","size":)" +
                  std::to_string(up.size()) + "}");
  // Upload data goes out from a thread of its own, as a client with separate reading and
  // writing tasks would send it.
  std::mutex mu, sendMu;  // sendMu: one frame at a time onto the socket
  std::condition_variable granted;
  std::int64_t credit = 0;
  bool stop = false;
  std::thread writer([&] {
    for (std::size_t sent = 0; sent < up.size(); sent += kChunk) {
      std::unique_lock lock(mu);
      granted.wait(lock, [&] { return credit > 0 || stop; });
      if (stop) return;
      --credit;
      lock.unlock();
      std::lock_guard sending(sendMu);
      testing::SendData(*c, 2, std::string_view(up).substr(sent, kChunk));
    }
  });
  std::string got;
  int frames = 0;
  bool readDone = false, writeDone = false;
  while (!readDone || !writeDone) {
    auto f = NextFrame(*c);
    if (!f) break;
    if (f->type == FrameData) {
      got += std::string_view(f->payload).substr(kOpIdBytes);
      if (++frames % 16 == 0) {
        std::lock_guard sending(sendMu);
        Request(*c, R"({"op":"credit","id":1,"n":16})");
      }
    } else if (f->type == FrameCredit) {
      std::lock_guard lock(mu);
      credit += f->record.at("n").to_number<std::int64_t>();
      granted.notify_one();
    } else if (f->type == FrameEnd) {
      EXPECT_TRUE(f->record.at("ok").as_bool());
      (f->record.at("id").to_number<int>() == 1 ? readDone : writeDone) = true;
    }
  }
  {
    std::lock_guard lock(mu);
    stop = true;
    granted.notify_one();
  }
  writer.join();
  EXPECT_TRUE(readDone && writeDone);
  EXPECT_TRUE(got == down);
  EXPECT_TRUE(TestTree::Read(tree_.home + "/up.bin") == up);
}

// Each write of the frame writer is one message over a relay socket: frames that wait together
// are joined only up to kMaxWriteBytes, and a frame is never split.
TEST(FrameWriter, NoWriteCarriesMoreThanTheMessageBound) {
  using namespace asio::experimental::awaitable_operators;
  // Records the size of every write it passes on.
  class Recording final : public net::ByteStream {
   public:
    explicit Recording(net::ByteStream& inner) : inner_(inner) {}
    std::vector<std::size_t> writes;
    asio::any_io_executor Executor() override { return inner_.Executor(); }
    asio::awaitable<net::Result<std::size_t>> ReadSome(asio::mutable_buffer b) override {
      return inner_.ReadSome(b);
    }
    asio::awaitable<net::error_code> WriteAll(std::span<const asio::const_buffer> bufs) override {
      writes.push_back(asio::buffer_size(bufs));
      return inner_.WriteAll(bufs);
    }
    using ByteStream::WriteAll;
    void ShutdownSend() override { inner_.ShutdownSend(); }
    void Close() override { inner_.Close(); }
    std::string LocalAddress() const override { return ""; }
    std::string RemoteAddress() const override { return ""; }

   private:
    net::ByteStream& inner_;
  };
  asio::io_context io;
  std::unique_ptr<net::ByteStream> host, client;
  std::tie(host, client) = net::SocketPair(io.get_executor());
  Recording out(*host);
  FrameWriter writer(out, io.get_executor());
  const std::string chunk(kMaxDataPayload, 'd');
  std::size_t total = 0;
  co::RunBlocking(io, [&]() -> asio::awaitable<void> {
    auto produce = [&]() -> asio::awaitable<void> {
      std::vector<std::string_view> frames(40, chunk);
      (void)co_await writer.SendEach(FrameData, frames);
      (void)co_await writer.Post(FrameEnd, std::string(FrameWriter::kMaxWriteBytes + 5, 'e'));
      co_await writer.Flush();
      writer.Stop();
    };
    auto drain = [&]() -> asio::awaitable<void> {
      std::vector<char> buf(1 << 16);
      const std::size_t want = 40 * (ipc::kFrameHeaderBytes + kMaxDataPayload) +
                               ipc::kFrameHeaderBytes + FrameWriter::kMaxWriteBytes + 5;
      while (total < want) {
        auto n = co_await client->ReadSome(asio::buffer(buf));
        if (!n) break;
        total += *n;
      }
    };
    co_await (writer.Run() && produce() && drain());
  }());
  ASSERT_GE(out.writes.size(), 3u);
  for (std::size_t i = 0; i + 1 < out.writes.size(); ++i) {
    EXPECT_LE(out.writes[i], FrameWriter::kMaxWriteBytes) << i;
  }
  EXPECT_EQ(out.writes.back(), ipc::kFrameHeaderBytes + FrameWriter::kMaxWriteBytes + 5);
}

TEST(ChannelIdle, SilentChannelsAreClosed) {
  TestTree tree;
  Options o = tree.ServiceOptions();
  o.timings = {.idleCheck = 50ms, .idleLimit = 300ms};
  ChannelHarness channels(std::move(o));
  // Requests keep a channel alive; silence closes it.
  auto c = channels.Open();
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(100ms);
    Request(*c, R"({"op":"cancel","id":1})");
  }
  Request(*c, R"({"op":"stat","id":2,"root":"home"})");
  EXPECT_TRUE(Collect(*c, 2).ok());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(c->ReadToEnd(2s), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(sessiond::testing::Eventually([&] { return channels.Serving() == 0; }));
}

}  // namespace
}  // namespace hv::files
