// The tray menu's owner-drawn items: measuring and painting with cairo and pango, in fixed
// device pixels. No display is needed, so items render to images as well as to the popup.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <cairo.h>

namespace hv::ui {

enum ItemKind : int { kNormal = 2, kHeader = 3, kBold = 4, kSeparator = 5 };

// What one menu entry shows.
struct MenuItem {
  std::uint16_t id = 0;
  int kind = kNormal;
  std::string line1;   // the text (the account line of the header)
  std::string line2;   // header: status line
  std::string uptime;  // header: right-aligned; empty when offline
  bool online = false;
  bool updot = false;  // normal item: the red update dot after the text
  bool disabled = false;
};

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// The system colours the items use.
struct MenuPalette {
  Rgb menu{240, 240, 240};
  Rgb menuText{0, 0, 0};
  Rgb highlight{0, 120, 215};
  Rgb highlightText{255, 255, 255};
};

inline constexpr Rgb kSepColor{214, 214, 214};
inline constexpr Rgb kDotGray{138, 138, 138};
inline constexpr Rgb kDotGreen{58, 208, 74};
inline constexpr Rgb kDotRed{255, 68, 68};
inline constexpr Rgb kAvatarTint{96, 96, 96};

// A logical font: a negative height is the character height in pixels, a positive one the cell
// height; weight 400 or 700.
struct MenuFont {
  std::string face;
  int height = 0;
  int weight = 400;
};

struct MenuFonts {
  MenuFont normal, bold, dim;
};

// The height one unit towards zero (-12 gives -11, 15 gives 14; 0 and 1 stay).
int dimHeight(int height);
MenuFont makeFont(int pixelHeight, bool bold, std::string face);
// The three fonts from the system's menu font; without one, "Sans" of 13 and 11 pixels.
MenuFonts fontsFrom(const MenuFont* menuFont);

struct ItemSize {
  int width = 0, height = 0;
};

// Paints items; fonts, colours and the avatar cache are its own, made once.
class MenuRenderer {
 public:
  MenuRenderer(MenuFonts fonts, MenuPalette palette);
  ~MenuRenderer();
  MenuRenderer(const MenuRenderer&) = delete;
  MenuRenderer& operator=(const MenuRenderer&) = delete;

  const MenuFonts& fonts() const { return fonts_; }
  const MenuPalette& palette() const { return palette_; }

  int textWidth(const MenuFont& font, const std::string& text) const;
  ItemSize measureItem(const MenuItem& item) const;
  // Paints one item into (0, 0, w, h) of `cr`, through an off-screen image copied in one go.
  void drawItem(cairo_t* cr, const MenuItem& item, int w, int h, bool selected);

  // The avatar tinted `tint`, size × size; made once per tint. Null when it cannot be made.
  cairo_surface_t* avatarIcon(Rgb tint, int size);
  std::size_t avatarsMade() const { return avatars_.size(); }

  // The whole menu: the widest item's width, the items stacked; `selected` is an index or -1.
  struct Layout {
    int width = 0, height = 0;
    std::vector<int> tops;  // each item's top edge
    std::vector<int> heights;
  };
  Layout layout(const std::vector<MenuItem>& items) const;
  // The menu's image (caller destroys it).
  cairo_surface_t* renderMenu(const std::vector<MenuItem>& items, int selected);

 private:
  void drawText(cairo_t* cr, const MenuFont& font, const std::string& text, int l, int t, int r,
                int b, bool right) const;

  MenuFonts fonts_;
  MenuPalette palette_;
  cairo_surface_t* scratch_;  // for measuring
  std::map<std::uint32_t, cairo_surface_t*> avatars_;
};

// The person symbol the avatar is made from: 64 × 64 alpha, a head and shoulders in a circle.
std::vector<std::uint8_t> userAlpha();

// Separable Catmull-Rom resampling (a = -0.5) of an 8-bit plane; the kernel widens by the
// ratio when shrinking, so every source pixel contributes.
std::vector<std::uint8_t> scaleCatmullRom(const std::vector<std::uint8_t>& src, int sw, int sh,
                                          int dw, int dh);

}  // namespace hv::ui
