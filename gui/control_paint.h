// gui/control_paint.h: painting a dialog into its window's pixels (gfx2d/),
// its fonts at every interface scale, and the text caret.
//
// paint_dialog draws the frame and title, then every visible control that
// meets the update rectangle, each in its six-colour palette and font,
// excluding each painted area from the clip at once, and fills what is left
// with the background colour last, so that no pixel is drawn twice.
// Window thread only (the font cache and the caret state are its globals).
#pragma once
#include <cstdint>
#include <string_view>

#include "gfx2d/bevel_pattern.h"
#include "gfx2d/font.h"
#include "gfx2d/paint_context.h"
#include "gfx2d/surface.h"
#include "gui/controls.h"
#include "gui/dialog_record.h"
#include "winsys/window_system.h"

namespace tavrin {

constexpr size_t title_text_limit = 119;

void paint_dialog(dialog_record& dialog, surface& target, const rect& update);

// The palette of six colours in use; a slot is refilled only when its
// colour changes (the pens and brushes of the drawing are the colours).
struct palette_cache {
  palette colors;
  bool filled[6] = {};
};
const palette& select_palette(palette_cache& cache, const uint32_t colors[6]);

// The font of a record (height in pixels): at scale 1 the record's own; at
// a larger scale the tallest font, from the record's height down to 6, whose
// text height is at most scale times that of the unscaled record.
const font& get_gdi_font(const font_record& record);
// The height of "X" in the record's font (pixels).
int32_t font_text_height(const font_record& record);
// The width of an 8-bit text (widened byte by byte) in the record's font.
int32_t text_width_8bit(std::string_view text, const font_record& record);
int32_t text_width_16(std::u16string_view text, const font_record& record);

void fill_rect_color(paint_context& context, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color);
// Text drawn with its cell's top-left corner at (x, y), clipped to `area`.
void draw_text_clipped(paint_context& context, const font& f, int32_t x, int32_t y, std::u16string_view text,
                       uint32_t color, const rect& area);

// Places, shows or removes the caret after a paint.
void update_caret(dialog_record& dialog, window_system& system);
void destroy_dialog_caret(window_system& system);

// 8-bit text widened byte by byte.
std::u16string widen_8bit(std::string_view text);

}  // namespace tavrin
