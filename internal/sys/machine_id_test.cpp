#include "internal/sys/machine_id.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "internal/sys/test_env.h"

namespace hv::sys {
namespace {

TEST(MachineID, FormatsTheIdLikeAGuid) {
  struct Case {
    const char* etc;   // nullptr: no file
    const char* dbus;  // nullptr: no file
    std::string want;
  } cases[] = {
      {"0123456789ABCDEF0123456789abcdef\n", nullptr, "01234567-89ab-cdef-0123-456789abcdef"},
      {nullptr, "ffffffffffffffffffffffffffffffff", "ffffffff-ffff-ffff-ffff-ffffffffffff"},
      {"not-an-id\n", "00000000000000000000000000000001\n", "00000000-0000-0000-0000-000000000001"},
      {nullptr, nullptr, ""},
      {"0123456789abcdef0123456789abcdeg\n", nullptr, ""},
  };
  for (const auto& c : cases) {
    testing::TempDir root;
    std::filesystem::create_directories(root / "etc");
    std::filesystem::create_directories(root / "var/lib/dbus");
    if (c.etc) std::ofstream(root / "etc/machine-id") << c.etc;
    if (c.dbus) std::ofstream(root / "var/lib/dbus/machine-id") << c.dbus;
    EXPECT_EQ(MachineID(root.path()), c.want);
  }
}

}  // namespace
}  // namespace hv::sys
