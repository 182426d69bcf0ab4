/*
 * Paints text over picture pixels by way of a scratch surface the size of the text's box.
 * canvas_draw_text measures the text first, since the box needs the width, then copies the picture
 * in, draws, and copies back through the same clipped box. The scratch index is taken from the
 * box's own corner while the picture index is absolute, so both copies need the same left and top.
 * The font comes from get_canvas_font, whose single entry is shared by the callers.
 */
#include "gfx2d/canvas_text.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "gfx2d/ansi_text.h"
#include "gfx2d/font_record.h"
#include "gfx2d/paint_context.h"
#include "gfx2d/surface.h"

namespace tavrin {

namespace {

// The one-entry font cache; guarded by canvas_text_mutex.
struct cached_canvas_font {
  // Tells an unused cache from a real entry, as an empty face with height 0 and flags 0 would
  // equal the default key.
  bool present = false;
  std::string face;  // at most 31 characters, as a font record keeps it
  int32_t height = 0;
  int32_t flags = 0;
  font made;
};

std::mutex& canvas_text_mutex() {
  static std::mutex lock;
  return lock;
}

cached_canvas_font& font_cache() {
  static cached_canvas_font cache;
  return cache;
}

// Without a NUL, find gives npos and substr keeps the whole text.
std::string_view up_to_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

struct box {
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  bool empty() const { return left >= right || top >= bottom; }
};

// The text's box cut to the canvas clip and the picture.
box visible_part(const canvas& target, int32_t left, int32_t top, int32_t width, int32_t height) {
  box b;
  // Sums are taken in 64 bits so that left + width cannot overflow. x_max and y_max are inclusive,
  // hence the + 1: left 5, width 10, x_max 11 in a picture 100 wide give right = min(15, 12, 100)
  // = 12. A text wholly outside ends with left >= right or top >= bottom, which empty() reports.
  b.left = int32_t(std::max<int64_t>({left, target.x_min, 0}));
  b.top = int32_t(std::max<int64_t>({top, target.y_min, 0}));
  b.right = int32_t(std::min<int64_t>({int64_t(left) + width, int64_t(target.x_max) + 1, int64_t(target.width)}));
  b.bottom = int32_t(std::min<int64_t>({int64_t(top) + height, int64_t(target.y_max) + 1, int64_t(target.height)}));
  return b;
}

uint8_t* canvas_pixel(canvas& target, int32_t x, int32_t y) {
  return target.pixels + (size_t(y) * target.width + size_t(x)) * 4;
}

void copy_into_scratch(canvas& target, const box& part, int32_t left, int32_t top, surface& scratch) {
  for (int32_t y = part.top; y < part.bottom; ++y)
    for (int32_t x = part.left; x < part.right; ++x) {
      const uint8_t* p = canvas_pixel(target, x, y);
      // Picture bytes 1, 2, 3, 4 become the pixel 0x04010203; copy_back_opaque undoes this order,
      // so the two must change together.
      scratch.pixels[size_t(y - top) * size_t(scratch.width) + size_t(x - left)] =
          uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
}

void copy_back_opaque(canvas& target, const box& part, int32_t left, int32_t top, const surface& scratch) {
  for (int32_t y = part.top; y < part.bottom; ++y)
    for (int32_t x = part.left; x < part.right; ++x) {
      uint32_t pixel = scratch.pixels[size_t(y - top) * size_t(scratch.width) + size_t(x - left)];
      uint8_t* p = canvas_pixel(target, x, y);
      p[0] = uint8_t(pixel >> 16);
      p[1] = uint8_t(pixel >> 8);
      p[2] = uint8_t(pixel);
      p[3] = 255;
    }
}

}  // namespace

// The key is compared after make_font_record has cut the name, so a face name of 40 characters
// still matches its own entry on the next call. The font is returned by value, and a later
// replacement leaves the caller's copy alone.
font get_canvas_font(std::string_view face, int32_t height, int32_t flags) {
  font_record record = make_font_record(std::string(face).c_str(), height, flags);
  std::string_view kept(record.name);
  cached_canvas_font& cache = font_cache();
  if (cache.present && cache.face == kept && cache.height == height && cache.flags == flags) return cache.made;
  cache.made = open_font(record, font_quality::draft);
  cache.face = std::string(kept);
  cache.height = height;
  cache.flags = flags;
  cache.present = true;
  return cache.made;
}

int32_t canvas_draw_text(canvas& target, std::string_view text, std::string_view face, int32_t height, int32_t x,
                         int32_t y, uint32_t colour, int32_t flags) {
  const std::u16string wide = ansi_to_utf16(up_to_nul(text));
  if (wide.empty() || height < 1) return 0;
  const canvas_point at = canvas_position(target, x, y);
  // y names the bottom row, so y 20 with height 12 gives top 9 and rows 9 to 20. The lower limit
  // keeps the 64-bit result within int32_t.
  const int32_t left = at.x, top = int32_t(std::max<int64_t>(int64_t(at.y) - (height - 1), INT32_MIN / 2));
  // Taken before font_mutex, which open_font, text_width and draw_text each lock for themselves.
  // Calling this with font_mutex held would lock it twice.
  std::lock_guard<std::mutex> lock(canvas_text_mutex());
  const font f = get_canvas_font(face, height, flags);
  const int32_t width = text_width(f, wide);
  if (width <= 0) return width;
  surface scratch;
  if (make_surface(scratch, width, height, 0) < 0) return -1;
  const box part = visible_part(target, left, top, width, height);
  // A text with no visible part still reports its width, so callers can go on laying out.
  if (part.empty()) return width;
  copy_into_scratch(target, part, left, top, scratch);
  // The context clips to the scratch, so glyph pixels reaching outside the text's box are cut off
  // here.
  paint_context context = make_paint_context(scratch);
  draw_text(context, f, 0, 0, wide, colour & 0xFFFFFFu);
  copy_back_opaque(target, part, left, top, scratch);
  return width;
}

}  // namespace tavrin
