#include "internal/ui/menu_render.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace hv::ui {
namespace {

void setColor(cairo_t* cr, Rgb c) {
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

void fillRect(cairo_t* cr, int l, int t, int r, int b, Rgb c) {
  if (r <= l || b <= t) return;
  setColor(cr, c);
  cairo_rectangle(cr, l, t, r - l, b - t);
  cairo_fill(cr);
}

// A filled circle in the square (x, y, size), without outline.
void dot(cairo_t* cr, int x, int y, int size, Rgb c) {
  setColor(cr, c);
  cairo_arc(cr, x + size / 2.0, y + size / 2.0, size / 2.0, 0, 2 * M_PI);
  cairo_fill(cr);
}

PangoFontDescription* describe(const MenuFont& font) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, font.face.c_str());
  pango_font_description_set_weight(d,
                                    font.weight >= 700 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_absolute_size(d, std::max(1, std::abs(font.height)) * PANGO_SCALE);
  return d;
}

PangoLayout* layoutFor(cairo_t* cr, const MenuFont& font, const std::string& text) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* d = describe(font);
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  // Plain text: whatever the text holds is shown, never read as markup.
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  return layout;
}

double catmullRom(double x) {
  x = std::fabs(x);
  if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
  if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
  return 0;
}

// One pass along rows: `n` lines of `sw` samples (stride `sStride` between samples, `sLine`
// between lines) to `dw` samples each.
std::vector<double> scaleLines(const std::vector<double>& src, int n, int sw, int sStride,
                               int sLine, int dw, int dStride, int dLine) {
  std::vector<double> dst(static_cast<std::size_t>(n) * dw, 0.0);
  const double ratio = static_cast<double>(sw) / dw;
  const double widen = std::max(1.0, ratio);
  const double support = 2 * widen;
  for (int j = 0; j < dw; ++j) {
    const double centre = (j + 0.5) * ratio - 0.5;
    const int lo = static_cast<int>(std::ceil(centre - support));
    const int hi = static_cast<int>(std::floor(centre + support));
    std::vector<double> weights;
    double sum = 0;
    for (int i = lo; i <= hi; ++i) {
      const double w = catmullRom((i - centre) / widen);
      weights.push_back(w);
      sum += w;
    }
    for (int line = 0; line < n; ++line) {
      double acc = 0;
      for (int i = lo; i <= hi; ++i) {
        const int k = std::clamp(i, 0, sw - 1);
        acc += weights[i - lo] * src[static_cast<std::size_t>(line) * sLine + k * sStride];
      }
      dst[static_cast<std::size_t>(line) * dLine + j * dStride] = sum != 0 ? acc / sum : 0;
    }
  }
  return dst;
}

}  // namespace

int dimHeight(int height) {
  if (height < 0) return height + 1;
  if (height > 1) return height - 1;
  return height;
}

MenuFont makeFont(int pixelHeight, bool bold, std::string face) {
  return {std::move(face), -pixelHeight, bold ? 700 : 400};
}

MenuFonts fontsFrom(const MenuFont* menuFont) {
  if (!menuFont) {
    return {makeFont(13, false, "Sans"), makeFont(13, true, "Sans"), makeFont(11, false, "Sans")};
  }
  MenuFonts f{*menuFont, *menuFont, *menuFont};
  f.bold.weight = 700;
  f.dim.height = dimHeight(menuFont->height);
  return f;
}

std::vector<std::uint8_t> scaleCatmullRom(const std::vector<std::uint8_t>& src, int sw, int sh,
                                          int dw, int dh) {
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return {};
  std::vector<double> plane(src.begin(), src.end());
  // Rows first (sh lines of sw to dw), then columns (dw lines of sh to dh).
  std::vector<double> rows = scaleLines(plane, sh, sw, 1, sw, dw, 1, dw);
  std::vector<double> cols = scaleLines(rows, dw, sh, dw, 1, dh, dw, 1);
  std::vector<std::uint8_t> out(cols.size());
  for (std::size_t i = 0; i < cols.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(std::clamp(std::lround(cols[i]), 0L, 255L));
  }
  return out;
}

std::vector<std::uint8_t> userAlpha() {
  constexpr int kSize = 64;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, kSize, kSize);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_set_line_width(cr, 4);
  cairo_arc(cr, 32, 32, 29, 0, 2 * M_PI);
  cairo_stroke(cr);
  // Shoulders, cut by the circle, then the head.
  cairo_save(cr);
  cairo_arc(cr, 32, 32, 27, 0, 2 * M_PI);
  cairo_clip(cr);
  cairo_arc(cr, 32, 62, 20, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_arc(cr, 32, 25, 11, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  std::vector<std::uint8_t> alpha(kSize * kSize);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  for (int y = 0; y < kSize; ++y) {
    std::copy_n(data + y * stride, kSize, alpha.begin() + y * kSize);
  }
  cairo_surface_destroy(s);
  return alpha;
}

MenuRenderer::MenuRenderer(MenuFonts fonts, MenuPalette palette)
    : fonts_(std::move(fonts)),
      palette_(palette),
      scratch_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1)) {}

MenuRenderer::~MenuRenderer() {
  for (auto& [tint, surface] : avatars_) {
    if (surface) cairo_surface_destroy(surface);
  }
  cairo_surface_destroy(scratch_);
}

int MenuRenderer::textWidth(const MenuFont& font, const std::string& text) const {
  cairo_t* cr = cairo_create(scratch_);
  PangoLayout* layout = layoutFor(cr, font, text);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  cairo_destroy(cr);
  return w;
}

ItemSize MenuRenderer::measureItem(const MenuItem& item) const {
  switch (item.kind) {
    case kHeader: {
      const int first = textWidth(fonts_.normal, item.line1) + 38;
      const int second = textWidth(fonts_.dim, item.line2) +
                         (item.uptime.empty() ? 38 : textWidth(fonts_.dim, item.uptime) + 68);
      return {std::max(first, second) + 18, 56};
    }
    case kBold:
      return {textWidth(fonts_.bold, item.line1) + (item.updot ? 70 : 56), 30};
    case kSeparator:
      return {0, 11};
    default:
      return {textWidth(fonts_.normal, item.line1) + (item.updot ? 70 : 56), 30};
  }
}

void MenuRenderer::drawText(cairo_t* cr, const MenuFont& font, const std::string& text, int l,
                            int t, int r, int b, bool right) const {
  if (r <= l || b <= t) return;
  PangoLayout* layout = layoutFor(cr, font, text);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  cairo_save(cr);
  cairo_rectangle(cr, l, t, r - l, b - t);
  cairo_clip(cr);
  const int x = right ? r - w : l;
  const int y = t + ((b - t) - h) / 2;
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

cairo_surface_t* MenuRenderer::avatarIcon(Rgb tint, int size) {
  const std::uint32_t key = tint.r | (tint.g << 8) | (tint.b << 16);
  if (auto it = avatars_.find(key); it != avatars_.end()) return it->second;
  constexpr int kSrc = 64;
  const std::vector<std::uint8_t> alpha = scaleCatmullRom(userAlpha(), kSrc, kSrc, size, size);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS || alpha.empty()) {
    cairo_surface_destroy(s);
    avatars_[key] = nullptr;
    return nullptr;
  }
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < size; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < size; ++x) {
      const std::uint32_t a = alpha[y * size + x];
      // cairo's pixels are premultiplied.
      row[x] =
          (a << 24) | ((tint.r * a / 255) << 16) | ((tint.g * a / 255) << 8) | (tint.b * a / 255);
    }
  }
  cairo_surface_mark_dirty(s);
  avatars_[key] = s;
  return s;
}

void MenuRenderer::drawItem(cairo_t* target, const MenuItem& item, int w, int h, bool selected) {
  if (w <= 0 || h <= 0) return;
  cairo_surface_t* off = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(off);
  fillRect(cr, 0, 0, w, h, palette_.menu);
  if (item.kind == kSeparator) {
    fillRect(cr, 14, h / 2, w - 14, h / 2 + 1, kSepColor);
  } else {
    Rgb text = palette_.menuText;
    if (selected && !item.disabled) {
      fillRect(cr, 4, 1, w - 4, h - 1, palette_.highlight);
      text = palette_.highlightText;
    }
    setColor(cr, text);
    if (item.kind == kHeader) {
      if (cairo_surface_t* avatar = avatarIcon(kAvatarTint, 14)) {
        cairo_set_source_surface(cr, avatar, 14, 10);
        cairo_paint(cr);
      }
      setColor(cr, text);
      drawText(cr, fonts_.normal, item.line1, 38, 8, w - 18, 26, false);
      dot(cr, 38, 37, 8, item.online ? kDotGreen : kDotGray);
      setColor(cr, text);
      drawText(cr, fonts_.dim, item.line2, 49, 32, w - 18, 50, false);
      if (!item.uptime.empty()) drawText(cr, fonts_.dim, item.uptime, 38, 32, w - 18, 50, true);
    } else if (item.kind == kBold) {
      drawText(cr, fonts_.bold, item.line1, 38, 0, w - 18, h, false);
    } else {
      drawText(cr, fonts_.normal, item.line1, 38, 0, w - 18, h, false);
      if (item.updot) {
        const int tw = textWidth(fonts_.normal, item.line1);
        dot(cr, tw + 44, h / 2 - 4, 8, kDotRed);
      }
    }
  }
  cairo_destroy(cr);
  cairo_set_source_surface(target, off, 0, 0);
  cairo_rectangle(target, 0, 0, w, h);
  cairo_fill(target);
  cairo_surface_destroy(off);
}

MenuRenderer::Layout MenuRenderer::layout(const std::vector<MenuItem>& items) const {
  Layout l;
  for (const MenuItem& item : items) {
    const ItemSize size = measureItem(item);
    l.width = std::max(l.width, size.width);
    l.tops.push_back(l.height);
    l.heights.push_back(size.height);
    l.height += size.height;
  }
  return l;
}

cairo_surface_t* MenuRenderer::renderMenu(const std::vector<MenuItem>& items, int selected) {
  const Layout l = layout(items);
  cairo_surface_t* s =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(1, l.width), std::max(1, l.height));
  cairo_t* cr = cairo_create(s);
  for (std::size_t i = 0; i < items.size(); ++i) {
    cairo_save(cr);
    cairo_translate(cr, 0, l.tops[i]);
    drawItem(cr, items[i], l.width, l.heights[i], static_cast<int>(i) == selected);
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(s);
  return s;
}

}  // namespace hv::ui
