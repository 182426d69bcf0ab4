// gfx2d/glyph_cache.h: rendered glyphs kept per (font file, pixel size,
// rendering) and code point, so each glyph is loaded and rendered once. No
// kerning or shaping: the texts are Latin and laid out glyph by glyph.
//
// A code point the file lacks is taken from the fallback face (with the
// file's bold and slant made synthetically); one that neither has is the
// file's missing-glyph box. Call with font_mutex() held.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/font/font_face.h"

namespace tavrin {

struct glyph_key {
  int32_t file;
  int32_t size_64;  // pixel size in 1/64 pixel
  bool monochrome;
  bool operator==(const glyph_key&) const = default;
};

using cached_glyph = glyph_bitmap;

const cached_glyph& find_glyph(const glyph_key& key, char32_t code_point);

// Glyphs rendered so far (for tests and statistics).
size_t glyph_cache_size();

}  // namespace tavrin
