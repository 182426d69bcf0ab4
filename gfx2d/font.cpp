/*
 * Turns font records into measured fonts, then measures and draws text glyph by glyph. open_font
 * picks the file and works out the pixel size and cell; the font it returns is plain numbers, from
 * which key_of builds the key for find_glyph. Public functions that reach a face or glyph take
 * font_mutex, and the local helpers expect it to be held. The mutex is not recursive, so helpers
 * must not call those public functions.
 */
#include "gfx2d/font.h"

#include <algorithm>
#include <cstring>

#include "gfx2d/font_files.h"
#include "gfx2d/glyph_cache.h"

namespace tavrin {

namespace {

using face_units = font_face_metrics;

face_units units_of(font_face* face) {
  face_units u = font_metrics(face);
  // size_64_of and open_font divide by this sum, so a face that gives none gets its em as ascent.
  if (u.win_ascent + u.win_descent <= 0) u.win_ascent = u.units_per_em;
  return u;
}

int32_t file_of(const font_record& record) {
  // One byte longer than the record's name, so that a name filling all 32 bytes still ends in a
  // NUL.
  char name[sizeof(record.name) + 1] = {};
  std::memcpy(name, record.name, sizeof(record.name));
  return pinned_file_for(family_of_face(name), record.flags & font_bold, record.flags & font_italic);
}

// With 1000 units per em, ascent 900 and descent 300, height 24 gives 24 * 1000 * 64 / 1200 =
// 1280, or 20 pixels; height -20 gives the same 1280 directly. Height 0 counts as 1, and the limit
// of 1 << 16 keeps the result within int32_t for the negative case.
int32_t size_64_of(const face_units& u, int32_t height) {
  if (height < 0) return int32_t(std::min<int64_t>(-int64_t(height), 1 << 16) * 64);
  const int64_t h = std::clamp<int64_t>(height, 1, 1 << 16);
  return int32_t(std::max<int64_t>(1, h * u.units_per_em * 64 / (u.win_ascent + u.win_descent)));
}

// Font units at size_64 in whole pixels, rounded.
int32_t to_pixels(const face_units& u, int64_t value, int32_t size_64) {
  // Halves round away from zero on both sides: -125 units at size 1280 and 1000 units per em is
  // -2.5 pixels and gives -3. Dividing the negative value directly would round towards zero.
  const int64_t scaled = value * size_64;
  const int64_t divisor = u.units_per_em * 64;
  return int32_t(scaled >= 0 ? (scaled + divisor / 2) / divisor : -((-scaled + divisor / 2) / divisor));
}

glyph_key key_of(const font& f) { return {f.file, f.size_64, f.monochrome}; }

// The glyph's coverage mixed into the pixels of each clip rectangle it meets.
void blend_glyph(paint_context& context, const cached_glyph& glyph, int32_t left, int32_t top, uint32_t color) {
  const rect box = rect_of_size(left, top, glyph.width, glyph.rows);
  surface& s = *context.target;
  // Rows and columns need no check against the surface, because make_paint_context and set_clip
  // keep the clip inside it.
  for (const rect& clip : context.clip.rects()) {
    const rect r = intersect_rects(clip, box);
    for (int32_t y = r.top; y < r.bottom; ++y) {
      const uint8_t* coverage = glyph.coverage.data() + size_t(y - top) * size_t(glyph.width);
      uint32_t* row = s.pixels.data() + size_t(y) * size_t(s.width);
      for (int32_t x = r.left; x < r.right; ++x) row[x] = mix_pixel(row[x], color, coverage[x - left]);
    }
  }
}

// Split from text_width so that draw_text, which already holds font_mutex, can measure without
// locking again.
int32_t width_locked(const font& f, std::u16string_view text) {
  int32_t width = 0;
  for (size_t i = 0; i < text.size();) width += find_glyph(key_of(f), next_code_point(text, i)).advance;
  if (f.italic && width > 0) width += (f.ascent + f.descent) / 8;
  return width;
}

}  // namespace

// `position` must be below the text's size on entry and moves on by one or two units, so loops
// over a text end. The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
char32_t next_code_point(std::u16string_view text, size_t& position) {
  char32_t unit = text[position++];
  if (unit >= 0xD800 && unit < 0xDC00 && position < text.size()) {
    char32_t low = text[position];
    if (low >= 0xDC00 && low < 0xE000) {
      ++position;
      return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return unit;
}

int32_t font_pixel_size_64(const font_record& record) {
  std::lock_guard<std::mutex> lock(font_mutex());
  return size_64_of(units_of(pinned_face(file_of(record))), record.height);
}

font open_font(const font_record& record, font_quality quality) {
  std::lock_guard<std::mutex> lock(font_mutex());
  font f;
  f.file = file_of(record);
  const face_units u = units_of(pinned_face(f.file));
  f.size_64 = size_64_of(u, record.height);
  if (record.height > 0) {
    // The cell is exactly the height asked for, split at the baseline as the
    // face's ascent and descent share it.
    const int64_t total = u.win_ascent + u.win_descent, h = std::min<int64_t>(record.height, 1 << 16);
    // Rounds the ascent to nearest and leaves the rest to the descent, so the two add up to h.
    // With ascent 900, descent 300 and h 25, 18.75 becomes 19 and the descent is 6.
    f.ascent = int32_t((2 * u.win_ascent * h + total) / (2 * total));
    f.descent = int32_t(h) - f.ascent;
  } else {
    f.ascent = to_pixels(u, u.win_ascent, f.size_64);
    f.descent = to_pixels(u, u.win_descent, f.size_64);
  }
  f.underline = record.flags & font_underline;
  f.italic = record.flags & font_italic;
  f.monochrome = quality == font_quality::draft;
  // At least one pixel, or small fonts would lose their underline.
  f.underline_thickness = std::max(1, to_pixels(u, u.underline_thickness, f.size_64));
  // The position is measured upwards from the baseline, so a negative one lands below it: ascent
  // 18, position -2 and thickness 1 give row 18 + 2 - 0 = 20.
  f.underline_top = f.ascent - to_pixels(u, u.underline_position, f.size_64) - f.underline_thickness / 2;
  return f;
}

int32_t font_text_height(const font& f) { return f.ascent + f.descent; }

int32_t glyph_advance(const font& f, char32_t code_point) {
  std::lock_guard<std::mutex> lock(font_mutex());
  return find_glyph(key_of(f), code_point).advance;
}

int32_t text_width(const font& f, std::u16string_view text) {
  std::lock_guard<std::mutex> lock(font_mutex());
  return width_locked(f, text);
}

int32_t cell_width(const font& f) { return glyph_advance(f, U'W'); }

int32_t draw_text(paint_context& context, const font& f, int32_t x, int32_t y, std::u16string_view text,
                  uint32_t color, const uint32_t* background) {
  std::lock_guard<std::mutex> lock(font_mutex());
  const int32_t width = width_locked(f, text);
  // Far-off positions could overflow the pen; no surface reaches them.
  constexpr int32_t far = 1 << 24;
  if (x < -far || x > far || y < -far || y > far || width > far) return width;
  const int32_t height = f.ascent + f.descent;
  // Filled before the glyphs, which are mixed into whatever the pixels hold.
  if (background != nullptr) fill_rect(context, rect_of_size(x, y, width, height), *background);
  const rect bounds = context.clip.bounds();
  const int32_t baseline = y + f.ascent;
  int32_t pen = x;
  for (size_t i = 0; i < text.size() && pen < bounds.right;) {
    const cached_glyph& glyph = find_glyph(key_of(f), next_code_point(text, i));
    const int32_t left = pen + glyph.left, top = baseline - glyph.top;
    // Skips glyphs that miss the clip's bounds, such as those left of it, without going through
    // its rectangles; the pen still advances past them.
    if (!intersect_rects(rect_of_size(left, top, glyph.width, glyph.rows), bounds).empty()) {
      blend_glyph(context, glyph, left, top, color);
    }
    pen += glyph.advance;
  }
  // The width includes the italic overhang, so the line runs under that as well.
  if (f.underline && width > 0) {
    fill_rect(context, rect_of_size(x, y + f.underline_top, width, f.underline_thickness), color);
  }
  return width;
}

}  // namespace tavrin
