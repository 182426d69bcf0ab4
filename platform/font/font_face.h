// platform/font/font_face.h: TrueType faces opened from bytes in memory, their
// design metrics, and single glyphs rasterised to 8-bit coverage. This is the
// one place that calls the font rasteriser; the 2D drawing code sees only
// these functions.
//
// Threads: a face is not safe to use from two threads at once; the caller
// serialises every call on one face.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin {

struct font_face;

// Opens a face over bytes that must outlive it; nullptr if they are not a font.
font_face* open_font_face(const uint8_t* data, size_t size);

// The face's glyph for a code point; 0 (the missing-glyph box) when it has none.
uint32_t font_glyph_index(font_face* face, char32_t code_point);

// Design metrics in font units. The ascent and descent are the OS/2 table's
// Windows values, or the face's ascender and descender when it has no OS/2.
struct font_face_metrics {
  int64_t units_per_em = 2048;
  int64_t win_ascent = 0, win_descent = 0;
  int64_t underline_position = 0, underline_thickness = 0;
};
font_face_metrics font_metrics(font_face* face);

struct glyph_style {
  int32_t size_64 = 0;  // pixel size in 1/64 pixel
  bool monochrome = false;
  bool embolden = false;  // synthetic bold
  bool oblique = false;   // synthetic slant
};

struct glyph_bitmap {
  int32_t advance = 0;  // whole pixels
  int32_t left = 0;     // bitmap's left edge from the pen position
  int32_t top = 0;      // bitmap's top row above the baseline
  int32_t width = 0, rows = 0;
  std::vector<uint8_t> coverage;  // width x rows, 0..255
};

// Renders one glyph. On failure the result is empty; the advance is kept if
// the glyph loaded but did not render.
glyph_bitmap render_font_glyph(font_face* face, uint32_t glyph_index, const glyph_style& style);

}  // namespace tavrin
