/*
 * Turns a pointer action in an editbox into a cursor position and a selection. The pixel position
 * becomes a line and column, the cursor moves there, and the kind of press decides the anchor; the
 * selection and the view are then brought up to date before the dialog hears of it.
 */
#include "gui/editbox_mouse.h"

#include <algorithm>

#include "gui/dialog_events.h"
#include "gui/editbox.h"
#include "gui/editbox_editing.h"
#include "gui/editbox_view.h"

namespace tavrin {

namespace {

// The word around `column` of the line (padded with spaces): [start, end).
void word_around(std::u16string_view line, int32_t column, int32_t& start, int32_t& end) {
  const int32_t length = int32_t(line.size());
  auto at = [&](int32_t i) { return i >= 0 && i < length ? line[size_t(i)] : u' '; };
  auto word = [&](int32_t i) {
    // Tested with both neighbours, so a character that counts only beside another one is kept at
    // either end of the word.
    return i >= 0 && i < length && (is_word_char(at(i), at(i + 1)) || is_word_char(at(i), at(i - 1)));
  };
  start = end = column;
  while (word(start - 1)) --start;
  while (word(end)) ++end;
}

}  // namespace

void editbox_mouse(dialog_record& dialog, control_record& control, int32_t x, int32_t y, editbox_press press) {
  (void)dialog;
  editbox_record& box = editbox_of(control);
  text_model& text = box.text;
  const int32_t cell = refresh_cell_width(control);
  // Half a cell is added to reach the nearer boundary: with 8-pixel cells x = 3 adds 0 columns, x
  // = 4 adds 1.
  const int32_t column = std::clamp(box.first_column + (x + cell / 2) / cell, 0, text.max_line_length() - 1);
  const int32_t line = std::clamp(box.first_line + y / editbox_font_height(control), 1, text.line_count);
  const text_position at{line, column};
  move_cursor_to(text, at);
  switch (press) {
    case editbox_press::double_click: {
      int32_t start = 0, end = 0;
      word_around(line_text(text, line), column, start, end);
      box.selecting = 1;
      box.anchor = {line, start};
      text.cursor_column = end;
      break;
    }
    case editbox_press::shift_left:
    case editbox_press::drag:
      // A selection under way keeps its anchor; otherwise this press starts one.
      if (box.selecting) break;
      [[fallthrough]];
    case editbox_press::left:
      box.selecting = 1;
      box.anchor = at;
      break;
  }
  update_selection(box);
  follow_cursor(control);
  text.redraw_all = 1;
  invalidate_control(kind_editbox, control);
  dialog_event event;
  send_control_event(dialog_event_editbox_input, event, kind_editbox, control);
}

}  // namespace tavrin
