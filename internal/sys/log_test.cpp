#include "internal/sys/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <regex>
#include <sstream>
#include <thread>

#include "internal/sys/test_env.h"

namespace hv::sys {
namespace {

using namespace std::chrono;

TEST(Log, PrefixInLocalTime) {
  struct Case {
    const char* tz;
    sys_seconds when;
    microseconds micros;
    std::string plain, withMicros;
  } cases[] = {
      {"UTC", sys_days{2024y / 3 / 5} + 7h + 8min + 9s, microseconds(42), "2024/03/05 07:08:09 ",
       "2024/03/05 07:08:09.000042 "},
      {"UTC", sys_days{1999y / 12 / 31} + 23h + 59min + 59s, microseconds(999999),
       "1999/12/31 23:59:59 ", "1999/12/31 23:59:59.999999 "},
      {"UTC", sys_days{2024y / 1 / 1}, microseconds(0), "2024/01/01 00:00:00 ",
       "2024/01/01 00:00:00.000000 "},
      {"EST5", sys_days{2024y / 1 / 1} + 3h, microseconds(123456), "2023/12/31 22:00:00 ",
       "2023/12/31 22:00:00.123456 "},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv tz("TZ", c.tz);
    tzset();
    auto when = system_clock::time_point(c.when) + c.micros;
    EXPECT_EQ(LogPrefix(when, false), c.plain);
    EXPECT_EQ(LogPrefix(when, true), c.withMicros);
  }
  tzset();
}

std::string readToEnd(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

class LogToPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(fds_, O_CLOEXEC), 0);
    SetLogFd(fds_[1]);
  }
  void TearDown() override {
    SetLogFd(2);
    SetLogMicroseconds(false);
    close(fds_[0]);
    closeWriter();
  }
  void closeWriter() {
    SetLogFd(2);
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(LogToPipe, EachLineArrivesInOneWrite) {
  Log("session {} started ({} cols)", "s1", 120);
  char buf[4096];
  ssize_t n = read(fds_[0], buf, sizeof buf);
  ASSERT_GT(n, 0);
  std::string first(buf, n);
  EXPECT_TRUE(std::regex_match(
      first, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d session s1 started \(120 cols\)\n)")))
      << first;

  SetLogMicroseconds(true);
  LogLine("already ends\n");
  LogLine("");
  closeWriter();
  std::string rest = readToEnd(fds_[0]);
  EXPECT_TRUE(
      std::regex_match(rest, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} already ends\n)"
                                        R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} \n)")))
      << rest;
}

TEST_F(LogToPipe, ConcurrentLinesDoNotInterleave) {
  const std::string payload(10000, 'x');  // past PIPE_BUF: only the lock keeps lines whole
  std::string out;
  std::thread reader([&] { out = readToEnd(fds_[0]); });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) Log("t{} {}", t, payload);
    });
  }
  for (auto& w : writers) w.join();
  closeWriter();
  reader.join();
  std::istringstream lines(out);
  int count = 0;
  const std::regex prefix(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d t[0-3] )");
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_EQ(line.size(), 23 + payload.size()) << line.substr(0, 80);
    ASSERT_TRUE(std::regex_match(line.substr(0, 23), prefix)) << line.substr(0, 80);
    ASSERT_EQ(line.substr(23), payload);
  }
  EXPECT_EQ(count, 200);
}

}  // namespace
}  // namespace hv::sys
