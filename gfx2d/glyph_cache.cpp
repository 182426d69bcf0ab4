/*
 * Keeps glyphs in two levels of tables, by font key and then by code point, and renders one when
 * find_glyph misses. render_glyph chooses between the key's own file and the fallback face.
 * Entries are not evicted, so the cache grows with the distinct glyphs asked for.
 */
#include "gfx2d/glyph_cache.h"

#include <unordered_map>

#include "gfx2d/font_files.h"

namespace tavrin {

namespace {

struct key_hash {
  size_t operator()(const glyph_key& k) const {
    // The size fills the upper 32 bits, and the file is shifted by one to leave the lowest bit to
    // the monochrome flag.
    return std::hash<uint64_t>()(uint64_t(uint32_t(k.size_64)) << 32 | uint64_t(k.file) << 1 | k.monochrome);
  }
};

using glyph_table = std::unordered_map<char32_t, cached_glyph>;

std::unordered_map<glyph_key, glyph_table, key_hash>& cache() {
  static std::unordered_map<glyph_key, glyph_table, key_hash> table;
  return table;
}

cached_glyph render_glyph(const glyph_key& key, char32_t code_point) {
  font_face* face = pinned_face(key.file);
  uint32_t index = font_glyph_index(face, code_point);
  glyph_style style{key.size_64, key.monochrome, false, false};
  // Index 0 is the missing glyph. If the fallback lacks the character too, face and index stay as
  // they are and the file's own box is rendered.
  if (index == 0) {
    font_face* fallback = pinned_face(fallback_face);
    const uint32_t fallback_index = font_glyph_index(fallback, code_point);
    if (fallback_index != 0) {
      // The fallback is a single file, so the style comes from the wanted file's number: 7 % 4 = 3
      // sets both bold and slant.
      style.embolden = (key.file % 4) & 1;
      style.oblique = (key.file % 4) & 2;
      face = fallback;
      index = fallback_index;
    }
  }
  return render_font_glyph(face, index, style);
}

}  // namespace

const cached_glyph& find_glyph(const glyph_key& key, char32_t code_point) {
  glyph_table& table = cache()[key];
  auto found = table.find(code_point);
  if (found != table.end()) return found->second;
  // An unordered_map does not move its elements when it grows, so references returned earlier stay
  // valid.
  return table.emplace(code_point, render_glyph(key, code_point)).first->second;
}

size_t glyph_cache_size() {
  size_t total = 0;
  for (const auto& entry : cache()) total += entry.second.size();
  return total;
}

}  // namespace tavrin
