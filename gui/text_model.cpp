/*
 * Moves lines between the stored list and the one editable buffer. load_line fills the buffer on
 * demand, an edit runs between open_current_line and close_current_line, and store_line writes a
 * changed buffer back. go_to_line ties these together: it stores the old line and leaves the new
 * one unloaded until it is needed.
 */
#include "gui/text_model.h"

#include <algorithm>

#include "foundation/program_error.h"

namespace tavrin {

text_model make_text_model(int32_t max_line_length, int32_t max_text_lines, uint8_t insert_mode) {
  text_model text;
  text.line_buffer.assign(size_t(max_line_length), u'\0');
  text.scratch_buffer.assign(size_t(max_line_length), u'\0');
  text.max_text_lines = max_text_lines;
  text.insert_mode = insert_mode;
  return text;
}

void load_line(text_model& text) {
  if (text.line_state != 0) return;
  int32_t used = 0;
  if (text.current_line <= text.lines.count()) {
    const std::u16string& stored = text.lines.at(text.current_line);
    used = std::min(int32_t(stored.size()), text.max_line_length());
    std::copy(stored.begin(), stored.begin() + used, text.line_buffer.begin());
  }
  // The rest is filled with NUL so that nothing of the previous line remains behind a shorter one.
  std::fill(text.line_buffer.begin() + used, text.line_buffer.end(), u'\0');
  text.line_used = used;
  text.line_state = 1;
}

std::u16string_view trim_trailing_spaces(std::u16string_view line) {
  while (!line.empty() && line.back() == u' ') line.remove_suffix(1);
  return line;
}

// n may be at most one past the stored lines, so the list never gets a gap.
void write_line(text_model& text, int32_t n, std::u16string_view line) {
  line = trim_trailing_spaces(line);
  if (n <= text.lines.count())
    text.lines.replace(n, line);
  else if (n == text.lines.count() + 1)
    text.lines.insert(n, line);
  else
    program_error("editbox line written past the stored lines");
}

void store_line(text_model& text) {
  if (text.line_state != 2) return;
  // Only the stored copy is trimmed: "ab" with two spaces is stored as "ab", while the buffer and
  // line_used keep all four characters.
  write_line(text, text.current_line, std::u16string_view(text.line_buffer).substr(0, size_t(text.line_used)));
  text.line_state = 1;
}

void go_to_line(text_model& text, int32_t line) {
  if (line == text.current_line) return;
  // Must come before current_line changes, because store_line writes to the line that number
  // names.
  store_line(text);
  // Only the current line may be the last line not stored yet.
  if (text.lines.count() < text.line_count) text.lines.insert(text.lines.count() + 1, u"");
  text.current_line = line;
  text.line_state = 0;
}

// The result is a view into the buffer or the stored text, so it must not be kept across an edit.
std::u16string_view line_text(const text_model& text, int32_t n) {
  if (n == text.current_line && text.line_state != 0)
    return std::u16string_view(text.line_buffer).substr(0, size_t(text.line_used));
  if (n <= text.lines.count()) return text.lines.at(n);
  return {};
}

std::u16string_view read_into_scratch(text_model& text, int32_t n) {
  const std::u16string_view line = line_text(text, n);
  const size_t used = std::min(line.size(), text.scratch_buffer.size());
  std::copy(line.begin(), line.begin() + std::ptrdiff_t(used), text.scratch_buffer.begin());
  text.scratch_used = int32_t(used);
  return std::u16string_view(text.scratch_buffer).substr(0, used);
}

void store_all_lines(text_model& text) {
  store_line(text);
  while (text.lines.count() < text.line_count) text.lines.insert(text.lines.count() + 1, u"");
  text.line_state = 0;
}

bool has_text_selection(const text_model& text) { return text.selection_start < text.selection_end; }

void clear_text_selection(text_model& text) {
  // Two equal ends count as no selection in has_text_selection.
  text.selection_start = text.selection_end = {1, 0};
  text.selection_changed = 1;
}

line_edit_record open_current_line(text_model& text) {
  load_line(text);
  line_edit_record line;
  // Until close_current_line returns the buffer, max_line_length() must not be relied on.
  line.buffer = std::move(text.line_buffer);
  line.used = text.line_used;
  line.cursor = text.cursor_column;
  line.editable = text.editable;
  line.insert_mode = text.insert_mode;
  line.insert_toggle_allowed = text.insert_toggle_allowed;
  line.select_all_allowed = text.select_all_allowed;
  if (text.selection_start.line == text.current_line) line.selection_start = {1, text.selection_start.column};
  if (text.selection_end.line == text.current_line) line.selection_end = {1, text.selection_end.column};
  return line;
}

void close_current_line(text_model& text, line_edit_record& line) {
  text.line_buffer = std::move(line.buffer);
  text.line_used = line.used;
  text.cursor_column = line.cursor;
  text.insert_mode = line.insert_mode;
  if (line.selection_changed) {
    // An end that is not set lies on another line or was not touched, so the model keeps its own.
    if (line.selection_start.set) text.selection_start = {text.current_line, line.selection_start.position};
    if (line.selection_end.set) text.selection_end = {text.current_line, line.selection_end.position};
    text.selection_changed = 1;
    text.redraw_all = 1;
  }
  if (line.changed) {
    // State 2 is what makes the next store_line write the line back.
    text.line_state = 2;
    text.modified = 1;
    text.redraw_line = 1;
  }
}

}  // namespace tavrin
