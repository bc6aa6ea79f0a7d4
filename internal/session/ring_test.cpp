#include "internal/session/ring.h"

#include <gtest/gtest.h>

namespace hv::session {
namespace {

std::string pattern(std::size_t n, std::size_t offset = 0) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (offset + i) % 23);
  return s;
}

TEST(OutputRing, KeepsTheLastBytesAcrossWraps) {
  struct Case {
    const char* name;
    std::size_t max;
    std::vector<std::size_t> appends;
  } cases[] = {
      {"empty", 10, {}},
      {"under", 10, {3, 4}},
      {"exact", 10, {10}},
      {"wrap once", 10, {7, 6}},
      {"wrap many odd sizes", 10, {3, 9, 1, 10, 4, 7, 2}},
      {"one chunk above max", 10, {25}},
      {"above max after content", 10, {4, 23, 1}},
      {"37 reads of 8 KiB", kRingMax, std::vector<std::size_t>(37, 8192)},
      {"300,000 bytes odd reads", kRingMax, {100000, 4095, 1, 150000, 45904}},
  };
  for (const auto& c : cases) {
    OutputRing ring(c.max);
    std::string all;
    for (auto n : c.appends) {
      auto chunk = pattern(n, all.size());
      ring.Append(chunk);
      all += chunk;
    }
    std::string want = all.size() > c.max ? all.substr(all.size() - c.max) : all;
    EXPECT_EQ(ring.Size(), want.size()) << c.name;
    EXPECT_EQ(ring.Contents(), want) << c.name;
  }
}

TEST(OutputRing, ReplayOf300000BytesIsTheLast262144) {
  OutputRing ring;
  std::string all = pattern(300000);
  for (std::size_t i = 0; i < all.size(); i += 8192) ring.Append(all.substr(i, 8192));
  auto replay = ring.Contents();
  ASSERT_EQ(replay.size(), 262144u);
  EXPECT_EQ(replay, all.substr(300000 - 262144));
}

}  // namespace
}  // namespace hv::session
