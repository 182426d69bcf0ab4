// gui/text_model.h: the text of an editbox: lines of at most
// `max_line_length` UTF-16 characters in a fixed character grid. One line,
// the current line, is held in `line_buffer` and edited with the one-line
// operations of line_edit.h; the others live in `lines`.
//
// Invariants:
// - `lines` holds `line_count` lines, or `line_count` - 1 when the last
//   line is the current line and has not been stored yet.
// - Stored lines carry no trailing spaces.
// - `line_state`: 0 the current line is not loaded, 1 loaded and unchanged,
//   2 loaded and changed (store_line writes it back).
// Window thread only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "gui/line_edit.h"
#include "gui/line_store.h"

namespace tavrin {

struct text_position {
  int32_t line = 1;  // 1-based
  int32_t column = 0;
};
inline bool operator==(const text_position& a, const text_position& b) {
  return a.line == b.line && a.column == b.column;
}
inline bool operator<(const text_position& a, const text_position& b) {
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

struct text_model {
  std::u16string line_buffer;  // size() is max_line_length
  int32_t line_used = 0;
  std::u16string scratch_buffer;  // a neighbouring line being read; size() is max_line_length
  int32_t scratch_used = 0;
  uint8_t line_state = 0;
  int32_t current_line = 1;
  int32_t line_count = 1;
  int32_t max_text_lines = 1;
  line_store lines;
  int32_t cursor_column = 0;
  uint8_t editable = 1;
  uint8_t modified = 0;
  uint8_t insert_mode = 1;
  uint8_t insert_toggle_allowed = 1;
  uint8_t select_all_allowed = 0;
  text_position selection_start;  // {1, 0} for both: no selection
  text_position selection_end;
  uint8_t selection_changed = 0;
  uint8_t redraw_line = 0;
  uint8_t redraw_all = 0;

  int32_t max_line_length() const { return int32_t(line_buffer.size()); }
};

// One empty line (not stored yet), cursor {1, 0}.
text_model make_text_model(int32_t max_line_length, int32_t max_text_lines, uint8_t insert_mode);

void load_line(text_model& text);
void store_line(text_model& text);
// Stores the current line and makes `line` (1..line_count) current.
void go_to_line(text_model& text, int32_t line);
// The text of line n (1..line_count): the loaded buffer for the current
// line, the stored line otherwise; a line not stored yet is empty.
std::u16string_view line_text(const text_model& text, int32_t n);
// Copies line n (at most max_line_length characters) into the scratch
// buffer and returns it.
std::u16string_view read_into_scratch(text_model& text, int32_t n);
// Stores the current line and every line not stored yet, so that `lines`
// holds line_count lines; the current line is then reloaded on demand.
void store_all_lines(text_model& text);
// Writes `line_text` (trimmed of trailing spaces) as stored line n.
void write_line(text_model& text, int32_t n, std::u16string_view line);
std::u16string_view trim_trailing_spaces(std::u16string_view line);

bool has_text_selection(const text_model& text);
void clear_text_selection(text_model& text);

// The one-line record over the loaded current line (the buffer moves into
// it), with the selection ends that lie on the current line.
line_edit_record open_current_line(text_model& text);
// Copies the record's results back into the model and takes the buffer back.
void close_current_line(text_model& text, line_edit_record& line);

// Runs a one-line operation on the current line.
template <class Operation>
void on_current_line(text_model& text, Operation operation) {
  line_edit_record line = open_current_line(text);
  operation(line);
  close_current_line(text, line);
}

}  // namespace tavrin
