/*
 * Keeps an editbox's view on its cursor and paints the visible text. follow_cursor derives the
 * first line and column from where the cursor stands; paint_editbox compares the present look with
 * the one painted last and redraws everything, the cursor's line or nothing. A line is split at
 * the selection by paint_line and drawn run by run. The redraw flags in the text model carry a
 * request from a change to the next paint, which clears them.
 */
#include "gui/editbox_view.h"

#include <algorithm>

#include "gui/control_paint.h"
#include "gui/dialog_events.h"
#include "gui/editbox_editing.h"
#include "gui/gui_scale.h"
#include "gui/scroll_control.h"

namespace tavrin {

namespace {

// The columns [from, to) of line n that are selected, empty when none.
void selected_columns(const text_model& text, int32_t n, int32_t& from, int32_t& to) {
  from = to = 0;
  if (!has_text_selection(text)) return;
  const text_position s = text.selection_start, e = text.selection_end;
  if (n < s.line || n > e.line) return;
  from = n == s.line ? s.column : 0;
  // A selection that goes on to the next line ends here at the text's end; the maximum keeps the
  // range from running backwards when it starts past that end.
  to = n == e.line ? e.column : std::max(int32_t(line_text(text, n).size()), from);
}

void paint_line(kind_painter& p, const control_record& control, const rect& r, int32_t row, int32_t n) {
  const editbox_record& box = editbox_of(control);
  const text_model& text = box.text;
  const int32_t cell = box.cell_width, height = editbox_font_height(control);
  const int32_t y = r.top + row * height;
  const rect row_rect = intersect_rects({r.left, y, r.right, y + height}, r);
  if (row_rect.empty()) return;
  const uint32_t ink = control.font.color & 0xFFFFFF, field = p.colors.colors[3] & 0xFFFFFF;
  if (n > text.line_count) {
    fill_rect(p.context, row_rect, field);
    return;
  }
  // Drawing is held to this row and the caller's clip is put back at the end, so a glyph cannot
  // spill into a neighbouring row that is not redrawn.
  region saved = p.context.clip;
  p.context.clip.intersect(row_rect);
  const std::u16string_view line = line_text(text, n);
  const int32_t length = int32_t(line.size());
  int32_t sel_from = 0, sel_to = 0;
  selected_columns(text, n, sel_from, sel_to);
  const int32_t first = box.first_column;
  // Rounded up generously so that the right edge is covered: 100 pixels of 8-pixel cells give 14
  // columns, though 12.5 fit.
  const int32_t columns = (r.right - r.left) / cell + 2;
  const int32_t last = first + columns;
  auto run = [&](int32_t from, int32_t to, bool selected) {
    from = std::max(from, first);
    to = std::min(to, last);
    if (from >= to) return;
    std::u16string chars;
    // Columns past the text become spaces, which paint over what stood there before.
    for (int32_t i = from; i < to; ++i) chars.push_back(i < length ? line[size_t(i)] : u' ');
    draw_editbox_run(p, r.left + cell * (from - first), y, chars, selected, cell * (to - from), height, ink);
  };
  // Cuts the selection to the drawn columns: with columns 10 to 24 and a selection from 4 to 15, a
  // is 10 and b is 15, so the first run is empty. Without a selection the middle run is empty.
  const int32_t a = std::clamp(sel_from, first, last), b = std::clamp(sel_to, a, last);
  run(first, a, false);
  run(a, b, true);
  run(b, last, false);
  p.context.clip = std::move(saved);
}

}  // namespace

void follow_cursor(control_record& control) {
  editbox_record& box = editbox_of(control);
  const text_model& text = box.text;
  const int32_t w = control.x_size / refresh_cell_width(control);
  const int32_t c = text.cursor_column;
  // A cursor on or left of the first column pulls the view to one column before it, so the
  // character to its left shows too.
  if (box.first_column >= c) box.first_column = std::max(c - 1, 0);
  // Puts a cursor beyond the right edge in the last whole column: with w = 20 and c = 30 the view
  // starts at column 11.
  if (c - w + 1 > box.first_column) box.first_column = c - w + 1;
  box.visible_lines = std::max(control.y_size / editbox_font_height(control), 1);
  if (text.line_count - box.first_line + 1 < box.visible_lines)
    box.first_line = text.line_count - box.visible_lines + 1;
  if (text.current_line - box.visible_lines + 1 > box.first_line)
    box.first_line = text.current_line - box.visible_lines + 1;
  // The upper bound also brings the view up when the cursor's line lies above it.
  box.first_line = std::clamp(box.first_line, 1, text.current_line);
}

void get_editbox_cursor(editbox_cursor_info& info, int32_t id) {
  const editbox_record& box = editbox_of(editbox_control(id));
  info.column = box.text.cursor_column;
  info.line = box.text.current_line;
  info.insert_mode = box.text.insert_mode;
  info.first_line = box.first_line;
  info.first_column = box.first_column;
}

void set_editbox_cursor(int32_t column, int32_t line, int32_t first_line, int32_t id) {
  control_record& control = editbox_control(id);
  editbox_record& box = editbox_of(control);
  text_model& text = box.text;
  const int32_t target_column = std::clamp(column - 1, 0, text.max_line_length() - 1);
  const int32_t target_line = std::clamp(line, 1, text.line_count);
  // When the cursor already stands there, the view stays as it is and first_line has no effect.
  if (target_column == text.cursor_column && target_line == text.current_line) return;
  move_cursor_to(text, {target_line, target_column});
  const int32_t v = (control.y_size - 4 * gui_scale_factor) / editbox_font_height(control);
  box.first_line = std::clamp(std::max(first_line, target_line - v + 1), 1, target_line);
  text.redraw_all = 1;
  follow_cursor(control);
  invalidate_control(kind_editbox, control);
}

void sync_editbox_scroll(int32_t editbox_height) {
  const editbox_record& box = editbox_of(editbox_control(script_editbox_id));
  set_scroll_range(box.text.line_count, editbox_height / 16, script_scroll_id);
  // Lines count from 1, scroll positions from 0.
  set_scroll_position(box.first_line - 1, script_scroll_id);
}

void draw_editbox_run(kind_painter& p, int32_t x, int32_t y, std::u16string_view text, bool selected, int32_t width,
                      int32_t height, uint32_t font_color) {
  // Only the characters before a zero are drawn, but the background still fills the whole width.
  const size_t zero = text.find(u'\0');
  if (zero != std::u16string_view::npos) text = text.substr(0, zero);
  const uint32_t field = p.colors.colors[3] & 0xFFFFFF;
  const uint32_t ink = selected ? field : font_color, background = selected ? font_color : field;
  const rect area{x, y, x + width, y + height};
  fill_rect(p.context, area, background);
  draw_text_clipped(p.context, p.f, x, y, text, ink, area);
}

void paint_editbox(kind_painter& p, const control_record& control, const rect& r) {
  editbox_record& box = editbox_of(const_cast<control_record&>(control));
  refresh_cell_width(const_cast<control_record&>(control));
  text_model& text = box.text;
  const int32_t height = editbox_font_height(control);
  // One row more than fits whole, for the line cut off at the bottom edge.
  const int32_t rows = control.y_size / height + 1;
  editbox_look look;
  look.left = r.left;
  look.top = r.top;
  look.right = r.right;
  look.bottom = r.bottom;
  look.field = p.colors.colors[3] & 0xFFFFFF;
  look.ink = control.font.color & 0xFFFFFF;
  look.cell_width = box.cell_width;
  look.font_height = height;
  if (p.context.target) {
    look.surface_width = p.context.target->width;
    look.surface_height = p.context.target->height;
  }
  // A change of place, colours, cell or font size, or target size means the pixels kept from the
  // last paint no longer fit, so the cursor's line alone would not do.
  if (!(look == box.painted)) text.redraw_all = 1;
  box.painted = look;
  if (text.redraw_all) {
    fill_rect(p.context, r, p.colors.colors[3] & 0xFFFFFF);
    for (int32_t row = 0; row < rows; ++row) paint_line(p, control, r, row, box.first_line + row);
  } else if (text.redraw_line) {
    const int32_t row = text.current_line - box.first_line;
    if (row >= 0 && row < rows) paint_line(p, control, r, row, text.current_line);
  }
  text.redraw_all = 0;
  text.redraw_line = 0;
  if (p.focused) {
    // Asked for on every focused paint, even when no text was redrawn.
    caret_request.wanted = true;
    caret_request.x = r.left + box.cell_width * (text.cursor_column - box.first_column);
    caret_request.y = r.top + height * (text.current_line - box.first_line);
    caret_request.height = height;
  }
}

}  // namespace tavrin
