// gui/editbox_view.h: what a window sees of an editbox: the view that
// follows the cursor, the cursor calls, the scroll control kept in step,
// and the painting of the text in fixed character cells (a line is drawn
// in runs: before the selection, the selection inverted, after it).
// Painting draws every visible line when `redraw_all` is set, the cursor's
// line when only `redraw_line` is set, and nothing otherwise: the pixels
// drawn before stay. Window thread only.
#pragma once
#include <cstdint>
#include <string_view>

#include "gui/editbox.h"
#include "gui/kind_paint.h"

namespace tavrin {

struct editbox_cursor_info {
  int32_t column = 0;  // 0-based
  int32_t line = 0;    // 1-based
  uint8_t insert_mode = 0;
  int32_t first_line = 0;
  int32_t first_column = 0;
};

// Moves first_line and first_column so that the cursor shows and the view
// stays full.
void follow_cursor(control_record& control);

void get_editbox_cursor(editbox_cursor_info& info, int32_t id);
// `column` is 1-based; the view starts at `first_line` when that shows the
// cursor. No event.
void set_editbox_cursor(int32_t column, int32_t line, int32_t first_line, int32_t id);

constexpr int32_t script_editbox_id = 200;
constexpr int32_t script_scroll_id = 201;
// Keeps scroll 201 of the current dialog in step with its editbox 200;
// `editbox_height` is the editbox's height in dialog units.
void sync_editbox_scroll(int32_t editbox_height);

// One run of a line at (x, y), opaque in the rectangle width x height:
// selected runs in the field colour on the font colour, others the reverse.
void draw_editbox_run(kind_painter& p, int32_t x, int32_t y, std::u16string_view text, bool selected, int32_t width,
                      int32_t height, uint32_t font_color);
void paint_editbox(kind_painter& p, const control_record& control, const rect& r);

}  // namespace tavrin
