#include "desktop/utility.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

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

TEST(ShellQuote, PathsForACommandLine) {
  struct Case {
    std::string path, quoted;
  } cases[] = {
      {"/home/me/a.txt", "/home/me/a.txt"},
      {"/srv/x_1-2/v1.0+b=c,d@e%f:g", "/srv/x_1-2/v1.0+b=c,d@e%f:g"},
      {"/home/me/My Files/a.txt", "'/home/me/My Files/a.txt'"},
      {"/tmp/a\tb", "'/tmp/a\tb'"},
      {"/tmp/$(reboot)", "'/tmp/$(reboot)'"},
      {"/tmp/`id`", "'/tmp/`id`'"},
      {"/tmp/it's", "'/tmp/it'\\''s'"},
      {"/tmp/a;rm -rf ~", "'/tmp/a;rm -rf ~'"},
      {"/tmp/\"q\"", "'/tmp/\"q\"'"},
      {"/tmp/line\nbreak", "'/tmp/line\nbreak'"},
      {"/tmp/\xc3\xbc", "'/tmp/\xc3\xbc'"},
      {"~/x", "'~/x'"},
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(shellQuote(c.path), c.quoted) << c.path;
  EXPECT_EQ(shellJoin({"/a b/x.txt", "", "/y.txt"}), "'/a b/x.txt' /y.txt");
  EXPECT_EQ(shellJoin({}), "");
}

TEST(ShellQuote, PastedPathsLoseEveryControlCharacter) {
  std::vector<std::string> controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(std::string(1, char(c)));
  controls.push_back("\x7f");
  for (int c = 0x80; c < 0xa0; ++c) controls.push_back(std::string("\xc2") + char(c));
  for (const auto& c : controls) {
    EXPECT_EQ(shellJoin({"/tmp/a" + c + "b", "/y"}), "/tmp/ab /y")
        << int(static_cast<unsigned char>(c.back()));
  }
  struct Case {
    std::string path, joined;
  } cases[] = {
      // A command and its line end, a terminal's escape, bracketed-paste's end marker.
      {"/tmp/x\r\necho PWNED\r", "'/tmp/xecho PWNED'"},
      {"/tmp/\x1b]0;title\x07\x1b[201~y", "'/tmp/]0;title[201~y'"},
      {"/tmp/\xc2\x9b"
       "31m",
       "/tmp/31m"},
      // Characters next to C1 stay: U+00A0, U+0100, U+00FC, and bytes that are no character.
      {"/tmp/\xc2\xa0\xc4\x80\xc3\xbc", "'/tmp/\xc2\xa0\xc4\x80\xc3\xbc'"},
      {"/tmp/\x9b\xc2", "'/tmp/\x9b\xc2'"},
      {"\r\n\x1b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shellJoin({c.path}), c.joined) << c.path;
}

TEST(URIList, LocalPathsOnly) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    bool gnome;
    V paths;
  } cases[] = {
      {"file:///a%20b/x.txt\r\nfile:///y.txt\r\n", false, {"/a b/x.txt", "/y.txt"}},
      {"file://localhost/etc/hosts", false, {"/etc/hosts"}},
      {"FILE:///upper", false, {"/upper"}},
      {"# note\nfile:///x\n\n", false, {"/x"}},
      {"file://other/x\nhttps://e.example/y\nsmb://s/z", false, {}},
      {"file:///bad%zz\nfile:///cut%2\nfile:///nul%00x\nfile:///ok%3f?q#f", false, {"/ok?"}},
      {"file:relative\nfile:///", false, {"/"}},
      {"copy\nfile:///a\nfile:///b", true, {"/a", "/b"}},
      {"cut\nfile:///a", true, {"/a"}},
      {"file:///first-line-is-the-verb", true, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pathsFromURIList(c.text, c.gnome), c.paths) << c.text;
  EXPECT_EQ(fileURI("/a b/\xc3\xa9%.png"), "file:///a%20b/%C3%A9%25.png");
  EXPECT_EQ(pathsFromURIList(fileURI("/a b/\xc3\xa9%'.png"), false), V{"/a b/\xc3\xa9%'.png"});
}

TEST(ClipFiles, WrittenPrivatelyNeverThroughALinkAndOldOnesRemoved) {
  TempDir dir;
  const std::string path = writeClipFile(dir.path(), "png-bytes", 1234);
  EXPECT_EQ(path, dir / "harvelin-clip-1234.png");
  EXPECT_EQ(*sys::ReadFile(path), "png-bytes");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The name is taken: the next nanosecond's.
  EXPECT_EQ(writeClipFile(dir.path(), "again", 1234), dir / "harvelin-clip-1235.png");
  // A planted link is never written through.
  const std::string target = dir / "target";
  std::ofstream(target) << "keep";
  for (int i = 0; i < 16; ++i) {
    fs::create_symlink(target, dir / ("harvelin-clip-" + std::to_string(5000 + i) + ".png"));
  }
  EXPECT_EQ(writeClipFile(dir.path(), "evil", 5000), "");
  EXPECT_EQ(*sys::ReadFile(target), "keep");
  EXPECT_EQ(writeClipFile(dir / "missing", "x", 1), "");

  // Old clip files go; new ones, other names and links stay.
  const auto now = std::time(nullptr);
  auto age = [&](const std::string& p, std::time_t secs) {
    timespec times[2] = {{now - secs, 0}, {now - secs, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  const std::string other = dir / "other.png";
  std::ofstream(other) << "x";
  age(path, 2 * 86400);
  age(other, 2 * 86400);
  age(dir / "harvelin-clip-5000.png", 2 * 86400);
  removeOldClipFiles(dir.path(), now - 86400);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(dir / "harvelin-clip-1235.png"));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::is_symlink(dir / "harvelin-clip-5000.png"));
}

}  // namespace
}  // namespace hv::desktop
