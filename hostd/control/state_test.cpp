#include "hostd/control/state.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "internal/sys/file.h"
#include "internal/sys/test_env.h"

namespace hv::hostd {
namespace {

using sys::testing::TempDir;

TEST(HostName, TrimsDotAndLocalSuffix) {
  struct Case {
    std::string raw, want;
  } cases[] = {
      {"box.local.", "box"},         {"box.local", "box"},  {"box.", "box"},
      {"box.local..", "box.local."}, {"", "harvelin-host"}, {".local.", "harvelin-host"},
      {"my.host", "my.host"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimHostName(c.raw), c.want) << c.raw;
}

}  // namespace
}  // namespace hv::hostd
