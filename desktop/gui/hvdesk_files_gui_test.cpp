// The file drawer and the viewer in hvdesk's real window, on this PC's files: a listing, a
// Markdown file shown, a download through the save dialog, and hostile files that must reach
// nothing of the page.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "internal/sys/file.h"
#include "internal/sys/test_env.h"
#include "tests/gui/gui_harness.h"

namespace hv::desktop {
namespace {

namespace fs = std::filesystem;
using namespace gui::testing;
using sys::testing::TempDir;

std::string sha256(const std::string& bytes) {
  unsigned char h[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[2 * sizeof h + 1];
  sodium_bin2hex(hex, sizeof hex, h, sizeof h);
  return hex;
}

constexpr std::string_view kReadme =
    "# Hello viewer\n\nSome *text* and `code`:\n\n```js\nconst a = 1;\n```\n\n"
    "<script>top.__hvSentinel = 'md'</script>\n<img src=x onerror=\"top.__hvSentinel = 'img'\">\n"
    "[link](javascript:top.__hvSentinel='link')\n"
    "<iframe srcdoc=\"<script>top.__hvSentinel='srcdoc'</script>\"></iframe>\n"
    "<meta http-equiv=\"refresh\" content=\"0;url=/index.html\">\n";

// A probe that tries what a hostile page would and posts what it reached (were it to run).
constexpr std::string_view kProbe = R"(<!doctype html><html><body><h1>probe</h1><script>
const out = {};
const tryIt = (k, f) => { try { out[k] = String(f()); } catch (e) { out[k] = 'blocked'; } };
tryIt('parentSet', () => (parent.__hvSentinel = 'html', 'set'));
tryIt('topSet', () => (top.__hvSentinel = 'html', 'set'));
tryIt('parentHv', () => typeof parent.hv);
tryIt('ownHv', () => typeof window.hv);
tryIt('storage', () => top.localStorage.length);
tryIt('ownStorage', () => localStorage.length);
tryIt('post', () => { window.webkit.messageHandlers.hv.postMessage({method: 'Log', args: ['INFO', 'PWNED by a frame'], cap: 'x'}); return 'sent'; });
fetch('/hvhost/h-other/home/secret.txt').then((r) => r.text()).then((t) => { out.fetch = 'read'; }, () => { out.fetch = 'blocked'; })
  .finally(() => parent.postMessage({probe: out}, '*'));
</script></body></html>)";

constexpr std::string_view kSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="80"><text x="10" y="40" fill="red">svg</text>)"
    R"(<script>try { parent.__hvSentinel = 'svg'; } catch (e) {} parent.postMessage({svg: 'ran'}, '*');</script></svg>)";

// A 24-bit BMP of `width` x `height` pixels of one colour {red, green, blue}.
std::string bmp(int width, int height, std::array<unsigned char, 3> colour) {
  const int row = (width * 3 + 3) / 4 * 4;
  const std::uint32_t size = 54 + row * height;
  std::string b = "BM";
  auto put = [&b](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put(size, 4), put(0, 4), put(54, 4);  // file header
  put(40, 4), put(width, 4), put(height, 4), put(1, 2), put(24, 2), put(0, 4);
  put(row * height, 4), put(2835, 4), put(2835, 4), put(0, 4), put(0, 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      b += {static_cast<char>(colour[2]), static_cast<char>(colour[1]),
            static_cast<char>(colour[0])};
    b.append(row - width * 3, '\0');
  }
  return b;
}

constexpr std::array<unsigned char, 3> kPink = {230, 40, 160};

// A signed-in user whose files sit in docs/ of a temporary folder.
struct Desk {
  Desk() {
    fs::create_directories(dir / "bin");
    fs::copy_file(HV_BIN_DIR "/hvdesk", dir / "bin/hvdesk");
    fs::create_directories(dir / "cfg/harvelin");
    std::ofstream(dir / "cfg/harvelin/auth-key.txt") << "key-1\n";
    fs::permissions(dir / "cfg/harvelin/auth-key.txt",
                    fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(docs + "/sub");
    write("README.md", kReadme);
    write("probe.html", kProbe);
    write("evil.svg", kSvg);
    for (const char* n : {"f10.txt", "f2.txt", "<img src=x onerror=top.__hvSentinel=1>.txt"})
      write(n, "x");
    data.resize(700000);
    randombytes_buf(data.data(), data.size());
    write("data.bin", data);
    write("pic.bmp", bmp(120, 80, kPink));
  }
  void write(const std::string& name, std::string_view bytes) const {
    std::ofstream(docs + "/" + name, std::ios::binary) << bytes;
  }
  // Starts hvdesk with the drawer's test settings and waits for its window.
  std::string start(const std::string& files) {
    std::vector<std::string> env = {
        "HOME=" + dir.path(), "XDG_CONFIG_HOME=" + dir / "cfg", "XDG_RUNTIME_DIR=" + dir / "run",
        "HARVELIN_CONTROLD_URL=http://127.0.0.1:9",
        R"(HVDESK_PAGE_TEST={"files":{"rel":"C:)" + docs + "\"," + files + "}}"};
    // The save dialog opens in the program's working folder.
    auto cwd = fs::current_path();
    fs::current_path(dir.path());
    program.emplace(dir / "bin/hvdesk", std::vector<std::string>{}, env);
    fs::current_path(cwd);
    auto w = FindWindow("Harvelin", program->Pid());
    return w ? *w : "";
  }
  std::string log() const { return FileText(dir / "bin/desktop.log"); }
  // The JSON of the first log line that begins with `prefix`, once there is one.
  std::string line(const std::string& prefix, std::chrono::milliseconds limit = 30s) const {
    std::string found;
    Eventually(
        [&] {
          std::string text = log();
          auto at = text.find(prefix);
          if (at == std::string::npos) return false;
          auto end = text.find('\n', at);
          found = text.substr(at + prefix.size(), end - at - prefix.size());
          return end != std::string::npos;
        },
        limit);
    return found;
  }

  TempDir dir;
  const std::string docs = dir / "docs";
  std::string data;
  std::optional<Program> program;
};

TEST(HvdeskFiles, BrowsesViewsAndDownloadsThisPCsFiles) {
  Desk desk;
  auto w = desk.start(R"("views":["README.md"],"holdMs":1500,"download":"data.bin")");
  ASSERT_FALSE(w.empty()) << desk.log();
  std::string list = desk.line("test files list ");
  // Folders first, then names with numbers in order; a name with markup stays text.
  EXPECT_NE(list.find(R"("names":["sub",)"), std::string::npos) << list;
  EXPECT_NE(list.find(R"("<img src=x onerror=top.__hvSentinel=1>.txt")"), std::string::npos)
      << list;
  EXPECT_LT(list.find("f2.txt"), list.find("f10.txt")) << list;

  std::string viewed = desk.line("test files viewed ");
  EXPECT_NE(viewed.find(R"("src":"/hvhost//computer/C%3A)"), std::string::npos) << viewed;
  EXPECT_NE(viewed.find(R"("sentinel":null)"), std::string::npos) << viewed;
  EXPECT_TRUE(SaveScreenshot(w, ArtifactDir() + "/hvdesk-files-readme.png"));

  // The save dialog: a name in its first folder.
  ASSERT_TRUE(Eventually([&] { return Xdo({"search", "--name", "Save File"}).has_value(); }, 20s));
  ASSERT_TRUE(Xdo({"search", "--name", "Save File", "windowfocus", "--sync"}));
  ASSERT_TRUE(Xdo({"key", "ctrl+a"}));
  ASSERT_TRUE(Xdo({"type", "--delay", "30", "saved.bin"}));
  ASSERT_TRUE(Xdo({"key", "Return"}));
  std::string done = desk.line("test files download ");
  EXPECT_NE(done.find(R"("ok":true)"), std::string::npos) << done;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(done, m, std::regex(R"re("path":"([^"]+)")re"))) << done;
  EXPECT_EQ(fs::path(m[1].str()).filename(), "saved.bin");
  EXPECT_EQ(sha256(FileText(m[1].str())), sha256(desk.data));
  EXPECT_EQ(desk.log().find("PWNED"), std::string::npos);
}

TEST(HvdeskFiles, HostileFilesReachNothingOfThePage) {
  Desk desk;
  auto w = desk.start(R"("views":["probe.html","evil.svg","README.md"])");
  ASSERT_FALSE(w.empty()) << desk.log();
  // No script of a host's file runs: the probe and the SVG post nothing; each viewed file left the
  // window's sentinel unset, and no call of a frame was taken.
  ASSERT_TRUE(Eventually(
      [&] {
        std::string text = desk.log();
        return text.find("\"name\":\"README.md\"") != std::string::npos;
      },
      30s))
      << desk.log();
  std::string text = desk.log();
  std::regex viewed(R"re(test files viewed (\{[^\n]*\}))re");
  int views = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), viewed);
       it != std::sregex_iterator(); ++it, ++views) {
    EXPECT_NE((*it)[1].str().find(R"("sentinel":null)"), std::string::npos) << (*it)[1].str();
  }
  EXPECT_EQ(views, 3);
  EXPECT_EQ(text.find("test files message {\"probe\""), std::string::npos) << text;
  EXPECT_EQ(text.find("test files message {\"svg\""), std::string::npos) << text;
  EXPECT_EQ(text.find("PWNED"), std::string::npos);
  EXPECT_TRUE(SaveScreenshot(w, ArtifactDir() + "/hvdesk-files-hostile.png"));
}

// An image in the viewer: centred on the viewer's dark page at its own size (it fits).
TEST(HvdeskFiles, AnImageIsShownCentredOnADarkPage) {
  Desk desk;
  auto w = desk.start(R"("views":["pic.bmp"],"holdMs":5000)");
  ASSERT_FALSE(w.empty()) << desk.log();
  std::string viewed = desk.line("test files viewed ");
  ASSERT_NE(viewed.find(R"("name":"pic.bmp")"), std::string::npos) << viewed;
  auto pic = TakePicture(w);
  ASSERT_TRUE(pic);
  EXPECT_TRUE(SaveScreenshot(w, ArtifactDir() + "/hvdesk-files-image.png"));
  const std::array<int, 3> pink = {kPink[0], kPink[1], kPink[2]};
  int left = pic->width, top = pic->height, right = -1, bottom = -1;
  for (int y = 0; y < pic->height; ++y) {
    for (int x = 0; x < pic->width; ++x) {
      if (pic->At(x, y) != pink) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  ASSERT_GE(right, 0) << "the image is not on screen";
  EXPECT_EQ(right - left + 1, 120);
  EXPECT_EQ(bottom - top + 1, 80);
  // The dark page from each side of the image to the frame's edge, as far on either side.
  const std::array<int, 3> dark = {0x0d, 0x11, 0x17};
  auto run = [&](int x, int y, int dx, int dy) {
    int n = 0;
    while (pic->At(x + dx * (n + 1), y + dy * (n + 1)) == dark) ++n;
    return n;
  };
  const int midX = (left + right) / 2, midY = (top + bottom) / 2;
  const int toLeft = run(left, midY, -1, 0), toRight = run(right, midY, 1, 0);
  const int above = run(midX, top, 0, -1), below = run(midX, bottom, 0, 1);
  EXPECT_GT(toLeft, 100);
  EXPECT_GT(above, 100);
  EXPECT_LE(std::abs(toLeft - toRight), 1) << toLeft << " " << toRight;
  EXPECT_LE(std::abs(above - below), 1) << above << " " << below;
}

}  // namespace
}  // namespace hv::desktop
