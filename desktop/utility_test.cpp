#include "desktop/utility.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "desktop/desktop_log.h"
#include "internal/sys/file.h"
#include "internal/sys/log.h"
#include "internal/sys/test_env.h"

namespace hv::desktop {
namespace {

namespace fs = std::filesystem;
using sys::testing::TempDir;

TEST(Hostname, DisplayRules) {
  struct Case {
    std::string_view raw, shown;
  } cases[] = {
      {"box", "box"},
      {"box.", "box"},
      {"a.local.", "a"},
      {"mac.local", "mac"},
      {".local", "harvelin-client"},
      {"", "harvelin-client"},
      {".", "harvelin-client"},
      {"notlocal", "notlocal"},
      {"x.local..", "x.local."},
  };
  for (const auto& c : cases) EXPECT_EQ(displayHostname(c.raw), c.shown) << c.raw;
}

TEST(VpnCheck, InterfaceRules) {
  struct Case {
    interfaceInfo i;
    bool vpn;
  } cases[] = {
      {{"WinTun0", true, false, 1}, true},    {{"wintun0", false, false, 1}, false},
      {{"tun0", true, false, 0}, false},      {{"eth0", true, false, 2}, false},
      {{"ppp0", true, false, 1}, true},       {{"vpnlo", true, true, 1}, false},
      {{"wireguard1", true, false, 1}, true}, {{"enp3s0", true, false, 1}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(vpnLike({c.i}), c.vpn) << c.i.name;
  EXPECT_TRUE(vpnLike({{"eth0", true, false, 1}, {"utun3", true, false, 1}}));
}

TEST(DeviceID, MadeOnceAndBlankFilesReplaced) {
  TempDir dir;
  std::string state = dir / "harvelin";
  std::string id = loadOrMakeDeviceID(state);
  EXPECT_TRUE(std::regex_match(id, std::regex("desktop-[0-9a-f]{32}"))) << id;
  EXPECT_EQ(*sys::ReadFile(state + "/device-id.txt"), id + "\n");
  struct stat st {};
  ASSERT_EQ(stat((state + "/device-id.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(loadOrMakeDeviceID(state), id);

  ASSERT_FALSE(sys::WriteFileAtomic(state + "/device-id.txt", " \n\t", 0600));
  std::string fresh = loadOrMakeDeviceID(state);
  EXPECT_NE(fresh, id);
  EXPECT_EQ(fresh.size(), 40u);
}

TEST(PageLog, LineBreaksCannotForgeLines) {
  EXPECT_EQ(escapeLineBreaks("a\r\nb\nc"), "a\\r\\nb\\nc");
  EXPECT_EQ(escapeLineBreaks("plain"), "plain");
}

TEST(DesktopLog, KeepsUpToTwoMebibytesAndNeverTouchesALink) {
  TempDir dir;
  auto sized = [&](const std::string& name, std::int64_t size) {
    std::string p = dir / name;
    std::ofstream(p) << std::string(size, 'x');
    return p;
  };
  std::string exact = sized("exact.log", kLogLimit);
  std::string over = sized("over.log", kLogLimit + 1);
  std::string target = sized("target", 10);
  std::string link = dir / "link.log";
  fs::create_symlink(target, link);

  EXPECT_EQ(initLog({link, exact}), exact);  // the link is skipped
  sys::LogLine("appended");
  EXPECT_GT(fs::file_size(exact), std::uintmax_t(kLogLimit));
  EXPECT_EQ(fs::file_size(target), 10u);

  EXPECT_EQ(initLog({over}), over);
  sys::LogLine("fresh");
  auto text = *sys::ReadFile(over);
  EXPECT_TRUE(
      std::regex_match(text, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} fresh\n)")))
      << text;
  struct stat st {};
  ASSERT_EQ(stat(over.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(initLog({dir / "missing-folder/x.log"}), "");
  sys::SetLogFd(2);
  sys::SetLogMicroseconds(false);
}

}  // namespace
}  // namespace hv::desktop
