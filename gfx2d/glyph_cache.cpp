#include "gfx2d/glyph_cache.h"

#include <unordered_map>

#include "gfx2d/font_files.h"
#include FT_SYNTHESIS_H

namespace tavrin {

namespace {

struct key_hash {
  size_t operator()(const glyph_key& k) const {
    return std::hash<uint64_t>()(uint64_t(uint32_t(k.size_64)) << 32 | uint64_t(k.file) << 1 | k.monochrome);
  }
};

using glyph_table = std::unordered_map<char32_t, cached_glyph>;

std::unordered_map<glyph_key, glyph_table, key_hash>& cache() {
  static std::unordered_map<glyph_key, glyph_table, key_hash> table;
  return table;
}

void copy_bitmap(const FT_Bitmap& bitmap, cached_glyph& out) {
  out.width = int32_t(bitmap.width);
  out.rows = int32_t(bitmap.rows);
  out.coverage.assign(size_t(out.width) * size_t(out.rows), 0);
  for (int32_t y = 0; y < out.rows; ++y) {
    const uint8_t* row = bitmap.buffer + ptrdiff_t(y) * bitmap.pitch;
    for (int32_t x = 0; x < out.width; ++x) {
      uint8_t value = bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? ((row[x >> 3] >> (7 - (x & 7))) & 1) * 255
                                                              : row[x];
      out.coverage[size_t(y) * size_t(out.width) + size_t(x)] = value;
    }
  }
}

cached_glyph render_glyph(const glyph_key& key, char32_t code_point) {
  FT_Face face = pinned_face(key.file);
  FT_UInt index = FT_Get_Char_Index(face, code_point);
  bool synthetic_bold = false, synthetic_slant = false;
  if (index == 0) {
    FT_Face fallback = pinned_face(fallback_face);
    FT_UInt fallback_index = FT_Get_Char_Index(fallback, code_point);
    if (fallback_index != 0) {
      synthetic_bold = (key.file % 4) & 1;
      synthetic_slant = (key.file % 4) & 2;
      face = fallback;
      index = fallback_index;
    }
  }
  cached_glyph glyph;
  if (FT_Set_Char_Size(face, 0, key.size_64, 72, 72) != 0) return glyph;
  const FT_Int32 load = key.monochrome ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL;
  if (FT_Load_Glyph(face, index, load) != 0) return glyph;
  if (synthetic_slant) FT_GlyphSlot_Oblique(face->glyph);
  if (synthetic_bold) FT_GlyphSlot_Embolden(face->glyph);
  glyph.advance = int32_t((face->glyph->advance.x + 32) >> 6);
  if (FT_Render_Glyph(face->glyph, key.monochrome ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) {
    return glyph;
  }
  glyph.left = face->glyph->bitmap_left;
  glyph.top = face->glyph->bitmap_top;
  copy_bitmap(face->glyph->bitmap, glyph);
  return glyph;
}

}  // namespace

const cached_glyph& find_glyph(const glyph_key& key, char32_t code_point) {
  glyph_table& table = cache()[key];
  auto found = table.find(code_point);
  if (found != table.end()) return found->second;
  return table.emplace(code_point, render_glyph(key, code_point)).first->second;
}

size_t glyph_cache_size() {
  size_t total = 0;
  for (const auto& entry : cache()) total += entry.second.size();
  return total;
}

}  // namespace tavrin
