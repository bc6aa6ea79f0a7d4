// The clipboard against other programs' clipboard content (xclip) on a display: GTK runs on a
// thread of the test's own, as it runs on the window's thread in hvdesk.
#include "desktop/clipboard/clipboard.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "internal/sys/file.h"
#include "internal/sys/test_env.h"

namespace hv::desktop {
namespace {

namespace fs = std::filesystem;
using sys::testing::TempDir;

class GtkThread {
 public:
  GtkThread() {
    std::promise<bool> started;
    auto f = started.get_future();
    thread_ = std::thread([&started] {
      if (!gtk_init_check(nullptr, nullptr)) return started.set_value(false);
      started.set_value(true);
      gtk_main();
    });
    ok_ = f.get();
    if (!ok_) thread_.join();
  }
  ~GtkThread() {
    if (!ok_) return;
    Post([] { gtk_main_quit(); });
    thread_.join();
  }
  bool Ok() const { return ok_; }
  bool Post(std::function<void()> job) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)),
        [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    return true;
  }
  webwin::WindowThread Window() {
    return [this](std::function<void()> job) { return Post(std::move(job)); };
  }

 private:
  std::thread thread_;
  bool ok_ = false;
};

// Runs a shell line (xclip, which stays to serve its selection, is started in the background).
int sh(const std::string& line) {
  return std::system(line.c_str());
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string readClipboard(const std::string& type) {
  FILE* out =
      popen(("xclip -selection clipboard -o -t " + quoted(type) + " 2>/dev/null").c_str(), "r");
  if (!out) return "";
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  pclose(out);
  return text;
}

// Offers `data` on the clipboard as `type`, from another program (xclip serves it from the
// background), once that program holds the clipboard.
void offer(const std::string& type, const std::string& data, const TempDir& dir) {
  const std::string file = dir / "offer";
  std::ofstream(file, std::ios::binary) << data;
  ASSERT_EQ(sh("xclip -selection clipboard -t " + quoted(type) + " -i " + quoted(file) +
               " >/dev/null 2>&1"),
            0);
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       readClipboard(type) != data;) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "xclip does not hold the clipboard";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

struct Fixture : ::testing::Test {
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    ASSERT_TRUE(gtk.Ok());
    setenv("XDG_RUNTIME_DIR", run.path().c_str(), 1);
  }
  std::vector<std::string> clipFiles() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(run / "harvelin")) out.push_back(e.path());
    return out;
  }
  TempDir run, scratch;
  GtkThread gtk;
  Clipboard clip{gtk.Window()};
};

struct Pixels {
  int width = 0, height = 0;
  std::string rgba;
};

Pixels pixelsOf(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  Pixels p;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
    p.width = gdk_pixbuf_get_width(rgba);
    p.height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* px = gdk_pixbuf_read_pixels(rgba);
    for (int y = 0; y < p.height; ++y) {
      p.rgba.append(reinterpret_cast<const char*>(px + y * stride), std::size_t(p.width) * 4);
    }
    g_object_unref(rgba);
  }
  g_object_unref(loader);
  return p;
}

// A small image with distinct pixels, encoded as `format` ("png", "bmp").
std::string image(const char* format) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 7, 5);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      guchar* p = px + y * stride + x * 3;
      p[0] = guchar(x * 36);
      p[1] = guchar(y * 60);
      p[2] = guchar((x * y * 17) & 255);
    }
  }
  gchar* buf = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pb, &buf, &size, format, nullptr, nullptr);
  std::string out(buf, size);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

TEST_F(Fixture, AnImageComesBackAsAPrivatePngFileWithTheSamePixels) {
  for (const char* format : {"png", "bmp"}) {
    SCOPED_TRACE(format);
    const std::string data = image(format);
    offer(std::string("image/") + format, data, scratch);
    const std::string path = clip.ImageFile();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::path(path).parent_path(), run / "harvelin");
    EXPECT_TRUE(fs::path(path).filename().string().starts_with("harvelin-clip-"));
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto png = sys::ReadFile(path);
    ASSERT_TRUE(png);
    auto got = pixelsOf(*png), want = pixelsOf(image("png"));
    EXPECT_EQ(got.width, 7);
    EXPECT_EQ(got.height, 5);
    EXPECT_EQ(got.rgba, want.rgba);
  }
}

TEST_F(Fixture, TextOrNothingGivesNoImageAndNoFiles) {
  offer("UTF8_STRING", "just text", scratch);
  EXPECT_EQ(clip.ImageFile(), "");
  EXPECT_EQ(clip.Files(), "");
  EXPECT_EQ(clip.BitmapToFile(), "");
  offer("image/png", "not a png at all", scratch);
  EXPECT_EQ(clip.ImageFile(), "");
  EXPECT_TRUE(!fs::exists(run / "harvelin") || clipFiles().empty());
}

TEST_F(Fixture, CopiedFilesComeBackQuotedForAShell) {
  struct Case {
    std::string type, data, want;
  } cases[] = {
      {"text/uri-list", "file:///tmp/a%20b/x.txt\r\nfile:///tmp/y.txt\r\n",
       "'/tmp/a b/x.txt' /tmp/y.txt"},
      {"text/uri-list", "# comment\nfile:///tmp/%24(reboot)\nhttps://example.com/z\n",
       "'/tmp/$(reboot)'"},
      {"text/uri-list", "file:///tmp/it's%0Ahere\n", "'/tmp/it'\\''shere'"},
      {"text/uri-list", "file:///tmp/a%0D%1B%5B201~%7F%C2%9B%0Aecho%20PWNED%0D\n",
       "'/tmp/a[201~echo PWNED'"},
      {"x-special/gnome-copied-files", "copy\nfile:///home/me/r%C3%A9sum%C3%A9.pdf",
       "'/home/me/r\xc3\xa9sum\xc3\xa9.pdf'"},
      {"text/uri-list", "# nothing\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    offer(c.type, c.data, scratch);
    EXPECT_EQ(clip.Files(), c.want);
  }
}

TEST_F(Fixture, ABitmapPutBackOnTheClipboardIsACopiedFile) {
  offer("image/png", image("png"), scratch);
  const std::string path = clip.BitmapToFile();
  ASSERT_FALSE(path.empty());
  // Another program reads it as a copied file; so does our own paste.
  EXPECT_EQ(readClipboard("text/uri-list"), "file://" + path + "\r\n");
  EXPECT_EQ(readClipboard("x-special/gnome-copied-files"), "copy\nfile://" + path);
  EXPECT_EQ(clip.Files(), path);
}

TEST(ClipboardWithoutWindow, AnswersNothing) {
  Clipboard none{[](std::function<void()>) { return false; }};
  EXPECT_EQ(none.Files(), "");
  EXPECT_EQ(none.ImageFile(), "");
}

}  // namespace
}  // namespace hv::desktop
