// gui/edit_control.h: the edit control, a one-line text entry over the
// line model of line_edit.h, with a selection anchored by Shift or the
// mouse, horizontal scrolling, a 32-step undo history and the clipboard.
// The combo (combo_control.h) begins with the same record and shares its
// keys and mouse. After every key and mouse action that reaches the text
// the handler gets event 10. Window thread only; the calls act on the
// current dialog and accept an edit or a combo.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/controls.h"
#include "gui/dialog_record.h"
#include "gui/line_edit.h"

namespace tavrin {

constexpr int32_t edit_undo_limit = 32;
constexpr int32_t edit_max_length = 512;

struct edit_snapshot {
  line_edit_record line;
  int32_t first_visible = 0;
};

struct edit_record : control_kind_data {
  uint8_t selecting = 0;
  int32_t anchor = 0;
  line_edit_record line;
  int32_t first_visible = 0;
  int32_t undo_position = 0;
  std::vector<edit_snapshot> snapshots;  // size() is the undo count
};

// The edit record of an edit or a combo (a program error for other kinds).
edit_record& edit_of(control_record& control);
const edit_record& edit_of(const control_record& control);

void create_edit(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t length, int32_t id);

void set_edit_text(std::u16string_view text, int32_t id);
void set_edit_text_from_text(std::string_view text, int32_t id);
// The used characters, the rest of the buffer zero; a buffer smaller than
// the capacity is a program error.
void get_edit_text(char16_t* buffer, int32_t buffer_count, int32_t id);
// The same without leading and trailing spaces.
void edit_get_text(char16_t* buffer, int32_t buffer_count, int32_t id);
int32_t edit_get_cursor(int32_t id);
void set_edit_cursor(int32_t cursor_x, int32_t id);
void edit_insert_text(std::u16string_view text, int32_t id);
void edit_add_undo_point(int32_t id);
void edit_clear_undo(int32_t id);

// The history step of the current state (32 at most; a step equal to the
// one before is dropped again).
void push_undo(edit_record& edit);
void undo_edit(edit_record& edit);
void redo_edit(edit_record& edit);

// The pixels of an edit's text part (a combo's ends at its arrow box).
int32_t edit_text_width(const control_record& control);
// first_visible moved so that the cursor shows; true when it changed.
bool scroll_cursor_into_view(control_record& control);
// The character position under x (pixels from the control's left edge).
int32_t edit_position_at(const control_record& control, int32_t x);

// A key or character that reached the text part: true when handled.
// Event 10 follows either way.
bool edit_key(dialog_record& dialog, control_record& control, uint32_t key, bool shift);
enum class edit_press { left, double_click, drag, right };
// x: pixels from the control's left edge. Event 10 follows.
void edit_mouse(dialog_record& dialog, control_record& control, int32_t x, edit_press press);

}  // namespace tavrin
