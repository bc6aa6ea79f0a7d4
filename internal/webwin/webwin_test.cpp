#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "internal/net/mime.h"
#include "internal/webwin/assets.h"
#include "internal/webwin/call_pool.h"
#include "internal/webwin/event_queue.h"
#include "internal/webwin/headless_host.h"

namespace hv::webwin {
namespace {

using namespace std::chrono_literals;

TEST(EventQueue, ManyThreadsKeepTheirOrderAndBatchesAreScript) {
  constexpr int kThreads = 4, kEach = 2500;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Event> got;
  {
    HeadlessHost host([&](std::deque<Event> batch) {
      std::lock_guard lock(mu);
      for (auto& e : batch) got.push_back(std::move(e));
      cv.notify_all();
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) host.Emit("burst:" + std::to_string(t), i);
      });
    }
    for (auto& t : threads) t.join();
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return got.size() == kThreads * kEach; }));
  }
  std::vector<int> next(kThreads, 0);
  for (const auto& e : got) {
    int t = e.name.back() - '0';
    EXPECT_EQ(e.value, std::to_string(next[t]++));
  }
  EXPECT_EQ(EventQueue::BatchText({{"term:out:a\"b", "\"aGk=\""}, {"x", "{\"bytes\":1}"}}),
            R"([["term:out:a\"b","aGk="],["x",{"bytes":1}]])");
}

TEST(EventQueue, TakeRespectsItsSizeAndWakesAgainWhenDrained) {
  int wakes = 0;
  EventQueue q([&] { ++wakes; });
  for (int i = 0; i < 10; ++i) q.Push("e", boost::json::value(std::string(100, 'x')));
  EXPECT_EQ(wakes, 1);
  bool more = false;
  EXPECT_EQ(q.Take(250, &more).size(), 3u);
  EXPECT_TRUE(more);
  q.Push("e", 1);
  EXPECT_EQ(wakes, 1);  // a drain is still under way
  EXPECT_EQ(q.Take(1 << 20, &more).size(), 8u);
  EXPECT_FALSE(more);
  q.Push("e", 2);
  EXPECT_EQ(wakes, 2);
}

TEST(CallPool, BlockingCallsRunSideBySide) {
  constexpr int kCalls = 24;
  CallPool pool;
  std::mutex mu;
  std::condition_variable cv;
  int started = 0, finished = 0;
  for (int i = 0; i < kCalls; ++i) {
    pool.Post([&] {
      std::unique_lock lock(mu);
      ++started;
      cv.notify_all();
      // Each call waits until every call has started: only possible when they run at once.
      cv.wait_for(lock, 10s, [&] { return started == kCalls; });
      ++finished;
      cv.notify_all();
    });
  }
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return finished == kCalls; }));
  EXPECT_EQ(started, kCalls);
}

TEST(Assets, LookupAndTypes) {
  static const Asset rows[] = {{"/index.html", "<p>"}, {"/a/app.JS", "x"}, {"/font.woff2", "f"}};
  AssetTable t(rows);
  EXPECT_EQ(t.Find("/")->data, "<p>");
  EXPECT_EQ(t.Find("")->path, "/index.html");
  EXPECT_EQ(t.Find("/a/app.JS")->data, "x");
  EXPECT_EQ(t.Find("/a"), nullptr);
  EXPECT_EQ(net::MimeType("/a/app.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(net::MimeType("/font.woff2"), "font/woff2");
  EXPECT_EQ(net::MimeType("/x.d/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace hv::webwin
