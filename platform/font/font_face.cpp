/*
 * Opens a font held in memory through FreeType and renders single glyphs to 8-bit coverage.
 * font_glyph_index gives the index that render_font_glyph takes. Rendering changes the face's size
 * and its one glyph slot, so two threads must not use the same face at once.
 */
#include "platform/font/font_face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

namespace tavrin {

struct font_face {
  FT_Face handle = nullptr;
};

namespace {

// One library for the process, made on first use and kept to the end.
FT_Library library() {
  static FT_Library handle = [] {
    FT_Library made = nullptr;
    // A failed start is remembered as null and not retried; open_font_face then returns null.
    if (FT_Init_FreeType(&made) != 0) return FT_Library(nullptr);
    return made;
  }();
  return handle;
}

void copy_coverage(const FT_Bitmap& bitmap, glyph_bitmap& out) {
  out.width = int32_t(bitmap.width);
  out.rows = int32_t(bitmap.rows);
  out.coverage.assign(size_t(out.width) * size_t(out.rows), 0);
  for (int32_t y = 0; y < out.rows; ++y) {
    // Rows lie pitch bytes apart, which can be more than the width needs.
    const uint8_t* row = bitmap.buffer + ptrdiff_t(y) * bitmap.pitch;
    for (int32_t x = 0; x < out.width; ++x) {
      // Monochrome rows pack 8 pixels per byte, leftmost in the top bit: x = 10 reads bit 5 of
      // byte 1 and becomes 0 or 255.
      uint8_t value = bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? ((row[x >> 3] >> (7 - (x & 7))) & 1) * 255
                                                              : row[x];
      out.coverage[size_t(y) * size_t(out.width) + size_t(x)] = value;
    }
  }
}

}  // namespace

font_face* open_font_face(const uint8_t* data, size_t size) {
  if (library() == nullptr || data == nullptr || size == 0) return nullptr;
  FT_Face handle = nullptr;
  // FreeType reads from data without copying it, so the caller must keep the bytes alive as long
  // as the face.
  if (FT_New_Memory_Face(library(), data, FT_Long(size), 0, &handle) != 0) return nullptr;
  return new font_face{handle};
}

uint32_t font_glyph_index(font_face* face, char32_t code_point) {
  // Index 0 means that the font has no glyph for the code point.
  return FT_Get_Char_Index(face->handle, code_point);
}

font_face_metrics font_metrics(font_face* face) {
  const FT_Face f = face->handle;
  font_face_metrics m;
  m.units_per_em = f->units_per_EM > 0 ? f->units_per_EM : 2048;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
  if (os2 != nullptr) {
    m.win_ascent = os2->usWinAscent;
    m.win_descent = os2->usWinDescent;
  } else {
    m.win_ascent = f->ascender;
    // FreeType's descender is negative below the baseline, while win_descent counts downward as
    // positive.
    m.win_descent = -f->descender;
  }
  m.underline_position = f->underline_position;
  m.underline_thickness = f->underline_thickness;
  return m;
}

glyph_bitmap render_font_glyph(font_face* face, uint32_t glyph_index, const glyph_style& style) {
  const FT_Face f = face->handle;
  glyph_bitmap glyph;
  // At 72 dpi a point equals a pixel, so a size_64 of 768 means 12 pixels.
  if (FT_Set_Char_Size(f, 0, style.size_64, 72, 72) != 0) return glyph;
  const FT_Int32 load = style.monochrome ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL;
  if (FT_Load_Glyph(f, glyph_index, load) != 0) return glyph;
  // Both effects reshape the outline and must come before rendering; the advance is read after
  // them because emboldening widens it.
  if (style.oblique) FT_GlyphSlot_Oblique(f->glyph);
  if (style.embolden) FT_GlyphSlot_Embolden(f->glyph);
  // Rounds 64ths to whole pixels: 611 becomes 643 >> 6 = 10.
  glyph.advance = int32_t((f->glyph->advance.x + 32) >> 6);
  if (FT_Render_Glyph(f->glyph, style.monochrome ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return glyph;
  glyph.left = f->glyph->bitmap_left;
  glyph.top = f->glyph->bitmap_top;
  copy_coverage(f->glyph->bitmap, glyph);
  return glyph;
}

}  // namespace tavrin
