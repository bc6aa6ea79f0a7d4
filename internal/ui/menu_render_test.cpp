#include "internal/ui/menu_render.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

// Fontconfig keeps its caches to the end of the process, which the leak checker reports.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace hv::ui {
namespace {

const MenuPalette kPalette{{250, 250, 250}, {10, 10, 10}, {0, 90, 200}, {255, 255, 255}};

MenuRenderer makeRenderer() {
  const MenuFont system{"DejaVu Sans", -12, 400};
  return MenuRenderer(fontsFrom(&system), kPalette);
}

// One item drawn alone into a w × h image.
struct Drawn {
  cairo_surface_t* s;
  explicit Drawn(MenuRenderer& r, const MenuItem& item, int w, int h, bool selected = false)
      : s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h)) {
    cairo_t* cr = cairo_create(s);
    r.drawItem(cr, item, w, h, selected);
    cairo_destroy(cr);
    cairo_surface_flush(s);
  }
  ~Drawn() { cairo_surface_destroy(s); }
  Rgb at(int x, int y) const {
    const unsigned char* row =
        cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
    return {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
            static_cast<std::uint8_t>(p)};
  }
  // Images land in the folder HV_UI_PNG_DIR names, when it is set.
  void save(const char* name) const {
    if (const char* dir = std::getenv("HV_UI_PNG_DIR")) {
      std::filesystem::create_directories(dir);
      cairo_surface_write_to_png(s, (std::string(dir) + "/" + name + ".png").c_str());
    }
  }
};

TEST(MenuRender, DimFontIsOneUnitTowardsZero) {
  struct Case {
    int height, dim;
  };
  for (Case c : {Case{-12, -11}, Case{15, 14}, Case{1, 1}, Case{0, 0}, Case{-1, 0}}) {
    EXPECT_EQ(dimHeight(c.height), c.dim) << c.height;
    const MenuFont system{"DejaVu Sans", c.height, 400};
    const MenuFonts f = fontsFrom(&system);
    EXPECT_EQ(f.dim.height, c.dim);
    EXPECT_EQ(f.bold.weight, 700);
    EXPECT_EQ(f.normal.height, c.height);
  }
  const MenuFonts fallback = fontsFrom(nullptr);
  EXPECT_EQ(fallback.normal.height, -13);
  EXPECT_EQ(fallback.dim.height, -11);
  EXPECT_EQ(fallback.bold.weight, 700);
}

TEST(MenuRender, UpdateDotAddsFourteenPixelsAndSitsAfterTheText) {
  MenuRenderer r = makeRenderer();
  MenuItem plain{.id = 106, .kind = kNormal, .line1 = "About"};
  MenuItem dotted = plain;
  dotted.updot = true;
  const ItemSize a = r.measureItem(plain), b = r.measureItem(dotted);
  EXPECT_EQ(b.width - a.width, 14);
  EXPECT_EQ(a.height, 30);
  const int tw = r.textWidth(r.fonts().normal, "About");
  EXPECT_EQ(a.width, tw + 56);

  Drawn d(r, dotted, b.width, b.height);
  d.save("updot");
  EXPECT_EQ(d.at(tw + 48, 15), kDotRed);
  // The dot starts 6 pixels after the text and is 8 wide.
  EXPECT_EQ(d.at(tw + 41, 15), kPalette.menu);
  EXPECT_EQ(d.at(tw + 54, 15), kPalette.menu);
  Drawn without(r, plain, b.width, b.height);
  EXPECT_EQ(without.at(tw + 48, 15), kPalette.menu);
}

TEST(MenuRender, HeaderWidthIsGovernedByTheLongerLine) {
  MenuRenderer r = makeRenderer();
  const MenuFonts& f = r.fonts();
  MenuItem h{.id = 100,
             .kind = kHeader,
             .line1 = "a@b.c",
             .line2 = "Online and connected here",
             .disabled = true};
  const int l1 = r.textWidth(f.normal, h.line1), l2 = r.textWidth(f.dim, h.line2);
  ASSERT_GT(l2, l1);
  EXPECT_EQ(r.measureItem(h).width, l2 + 38 + 18);
  EXPECT_EQ(r.measureItem(h).height, 56);
  h.uptime = "3h";
  EXPECT_EQ(r.measureItem(h).width, l2 + r.textWidth(f.dim, "3h") + 68 + 18);
  h.line1 = "a.very.long.account.name@example.com";
  h.uptime.clear();
  EXPECT_EQ(r.measureItem(h).width, r.textWidth(f.normal, h.line1) + 38 + 18);
}

TEST(MenuRender, StatusDotColourFollowsOnline) {
  MenuRenderer r = makeRenderer();
  for (bool online : {true, false}) {
    MenuItem h{.id = 100,
               .kind = kHeader,
               .line1 = "a@b.c",
               .line2 = "Online",
               .uptime = online ? "5m" : "",
               .online = online,
               .disabled = true};
    const ItemSize size = r.measureItem(h);
    Drawn d(r, h, size.width, size.height, true);
    d.save(online ? "header-online" : "header-offline");
    EXPECT_EQ(d.at(42, 41), online ? kDotGreen : kDotGray);
    // Disabled: never highlighted, even when selected.
    EXPECT_EQ(d.at(5, 2), kPalette.menu);
    // The avatar's tinted ring sits at (14, 10), 14 × 14.
    bool tinted = false;
    for (int y = 10; y < 24; ++y) {
      for (int x = 14; x < 28; ++x) tinted |= d.at(x, y) != kPalette.menu;
    }
    EXPECT_TRUE(tinted);
  }
  EXPECT_EQ(r.avatarsMade(), 1u);
}

TEST(MenuRender, SeparatorAndHighlight) {
  MenuRenderer r = makeRenderer();
  MenuItem sep{.id = 101, .kind = kSeparator, .disabled = true};
  EXPECT_EQ(r.measureItem(sep).height, 11);
  EXPECT_EQ(r.measureItem(sep).width, 0);
  Drawn s(r, sep, 120, 11, true);
  EXPECT_EQ(s.at(14, 5), kSepColor);
  EXPECT_EQ(s.at(105, 5), kSepColor);
  EXPECT_EQ(s.at(13, 5), kPalette.menu);
  EXPECT_EQ(s.at(106, 5), kPalette.menu);
  EXPECT_EQ(s.at(50, 4), kPalette.menu);
  EXPECT_EQ(s.at(50, 6), kPalette.menu);

  MenuItem item{.id = 102, .kind = kBold, .line1 = "Open"};
  Drawn sel(r, item, 120, 30, true);
  EXPECT_EQ(sel.at(4, 1), kPalette.highlight);
  EXPECT_EQ(sel.at(115, 28), kPalette.highlight);
  EXPECT_EQ(sel.at(3, 1), kPalette.menu);
  EXPECT_EQ(sel.at(4, 0), kPalette.menu);
  EXPECT_EQ(sel.at(116, 15), kPalette.menu);
}

TEST(MenuRender, TextIsPlainAndClipped) {
  MenuRenderer r = makeRenderer();
  // Markup is shown as it is written, so it measures wider than the text it would mark up.
  EXPECT_GT(r.textWidth(r.fonts().normal, "<b>x</b>"), r.textWidth(r.fonts().normal, "x") * 3);
  MenuItem longItem{.id = 100, .kind = kNormal, .line1 = std::string(10000, 'W')};
  Drawn d(r, longItem, 200, 30);
  // Nothing is drawn in the right pad.
  for (int x = 182; x < 200; ++x) EXPECT_EQ(d.at(x, 15), kPalette.menu) << x;
}

TEST(MenuRender, CatmullRomKeepsFlatAreasAndCentres) {
  std::vector<std::uint8_t> flat(64 * 64, 200);
  for (std::uint8_t v : scaleCatmullRom(flat, 64, 64, 14, 14)) EXPECT_EQ(v, 200);
  // A single bright column in the middle stays in the middle, symmetric.
  std::vector<std::uint8_t> bar(64 * 64, 0);
  for (int y = 0; y < 64; ++y) {
    bar[y * 64 + 31] = 255;
    bar[y * 64 + 32] = 255;
  }
  auto out = scaleCatmullRom(bar, 64, 64, 14, 14);
  for (int x = 0; x < 7; ++x) EXPECT_EQ(out[7 * 14 + x], out[7 * 14 + 13 - x]) << x;
  EXPECT_GT(out[7 * 14 + 6], out[7 * 14 + 2]);
  // Upscaling passes through the samples at the pixel centres of an even ratio.
  std::vector<std::uint8_t> ramp = {0, 100, 200, 250};
  auto up = scaleCatmullRom(ramp, 4, 1, 8, 1);
  EXPECT_EQ(up.size(), 8u);
  EXPECT_LT(up[2], up[5]);
}

TEST(MenuRender, WholeMenuStacksItems) {
  MenuRenderer r = makeRenderer();
  std::vector<MenuItem> items = {
      {.id = 100,
       .kind = kHeader,
       .line1 = "me@example.com",
       .line2 = "Online",
       .uptime = "2h",
       .online = true,
       .disabled = true},
      {.id = 101, .kind = kSeparator, .disabled = true},
      {.id = 102, .kind = kBold, .line1 = "Open Client"},
      {.id = 103, .kind = kNormal, .line1 = "About", .updot = true},
  };
  const auto l = r.layout(items);
  EXPECT_EQ(l.height, 56 + 11 + 30 + 30);
  EXPECT_EQ(l.tops[3], 97);
  cairo_surface_t* s = r.renderMenu(items, 2);
  EXPECT_EQ(cairo_image_surface_get_height(s), l.height);
  if (const char* dir = std::getenv("HV_UI_PNG_DIR")) {
    std::filesystem::create_directories(dir);
    cairo_surface_write_to_png(s, (std::string(dir) + "/menu.png").c_str());
  }
  cairo_surface_destroy(s);
}

}  // namespace
}  // namespace hv::ui
