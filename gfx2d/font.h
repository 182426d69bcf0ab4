// gfx2d/font.h: fonts made from a font_record over the pinned font files,
// their measures, and text drawn into a paint context.
//
// Sizes: a positive record height is the cell height, so the pixel size is
// height x unitsPerEm / (usWinAscent + usWinDescent); a negative one is the
// character height itself. The cell is the ascent above the baseline and the
// descent below it, in the proportion of the face's usWinAscent and
// usWinDescent; a positive height is the cell's height exactly. Flag bit 2 takes the family's bold file, bit 1 its italic file, bit 0
// underlines at the face's underline position. Glyphs are laid out one after
// the other by their advances, without kerning.
//
// Threads: any thread; the calls share one lock with the glyph cache.
#pragma once
#include <cstdint>
#include <string_view>

#include "gfx2d/font_record.h"
#include "gfx2d/paint_context.h"

namespace tavrin {

// Grey antialiasing, or monochrome ("draft" quality, the toolkit's fonts).
enum class font_quality : int32_t { grey = 0, draft = 1 };

struct font {
  int32_t file = 0;     // pinned_font_file of the family and style
  int32_t size_64 = 0;  // pixel size in 1/64 pixel
  int32_t ascent = 0;   // pixels above the baseline
  int32_t descent = 0;  // pixels below it
  bool underline = false;
  bool italic = false;
  bool monochrome = false;
  int32_t underline_top = 0;  // first underline row below the cell's top
  int32_t underline_thickness = 1;
};

font open_font(const font_record& record, font_quality quality = font_quality::grey);

// The pixel size that open_font gives a record, in 1/64 pixel.
int32_t font_pixel_size_64(const font_record& record);

// The height of the text "X" as drawn: the cell height, ascent + descent.
int32_t font_text_height(const font& f);

// Whole-pixel advance of one character.
int32_t glyph_advance(const font& f, char32_t code_point);

// The width of a text: the sum of its advances, plus an eighth of the text
// height for an italic font (its overhang).
int32_t text_width(const font& f, std::u16string_view text);

// The width of the character cell of the editbox: the advance of "W".
int32_t cell_width(const font& f);

// Draws `text` with its cell's top-left corner at (x, y), clipped to the
// context's region. With `background` the run's cell (its width by its
// height) is first filled with *background (opaque); without it only the
// glyphs are drawn (transparent). Returns the run's width.
int32_t draw_text(paint_context& context, const font& f, int32_t x, int32_t y, std::u16string_view text,
                  uint32_t color, const uint32_t* background = nullptr);

// Code points of a UTF-16 text, pairs of surrogates joined; a lone surrogate
// stays itself (and draws the missing-glyph box).
char32_t next_code_point(std::u16string_view text, size_t& position);

}  // namespace tavrin
