/*
 * Carries out the editing, selection and word moves of a one-line text in a buffer whose size
 * stays as make_line_edit set it. Slots past `used` may hold leftovers, so reads that can go
 * beyond it pass through char_at or text_span, which give spaces there. type_char and
 * insert_at_cursor fill the gap up to the cursor before they extend `used`. The single-character
 * and word deletions share erase_at and then trim trailing spaces. Changes to the text set
 * `changed`, which nothing here clears.
 */
#include "gui/line_edit.h"

#include <algorithm>

namespace tavrin {

namespace {

void trim_trailing_spaces(line_edit_record& line) {
  while (line.used > 0 && line.buffer[size_t(line.used - 1)] == u' ') --line.used;
}

void fill_spaces(line_edit_record& line, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i) line.buffer[size_t(i)] = u' ';
}

// Removes the character at i of the used text.
void erase_at(line_edit_record& line, int32_t i) {
  // The tail moves down one slot; the old last character stays in the buffer just past the new
  // `used`.
  std::copy(line.buffer.begin() + i + 1, line.buffer.begin() + line.used, line.buffer.begin() + i);
  --line.used;
  line.changed = 1;
}

bool word_right_at(const line_edit_record& line, int32_t i) {
  return is_word_char(line.buffer[size_t(i)], i + 1 < line.used ? line.buffer[size_t(i + 1)] : u'\0');
}

bool word_left_at(const line_edit_record& line, int32_t i) {
  return is_word_char(line.buffer[size_t(i)], i > 0 ? line.buffer[size_t(i - 1)] : u'\0');
}

}  // namespace

line_edit_record make_line_edit(int32_t capacity, uint8_t insert_mode) {
  line_edit_record line;
  line.buffer.assign(size_t(capacity), u' ');
  line.insert_mode = insert_mode;
  return line;
}

bool is_word_char(char16_t c, char16_t n) {
  if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_') return true;
  if (c >= 0x80) return true;
  return c == u'.' && n >= u'0' && n <= u'9';
}

void move_home(line_edit_record& line) { line.cursor = 0; }
void move_end(line_edit_record& line) { line.cursor = line.used; }
void move_left(line_edit_record& line) {
  if (line.cursor > 0) --line.cursor;
}
void move_right(line_edit_record& line) {
  // The cursor may stop at capacity, one past the last slot, where type_char refuses input.
  if (line.cursor + 1 <= line.capacity()) ++line.cursor;
}

void type_char(line_edit_record& line, char16_t c) {
  if (c < 0x20 || c == 0x7F || !line.editable || line.cursor >= line.capacity()) return;
  if (line.insert_mode) {
    if (line.used >= line.capacity()) return;
    if (line.cursor < line.used) {
      std::copy_backward(line.buffer.begin() + line.cursor, line.buffer.begin() + line.used,
                         line.buffer.begin() + line.used + 1);
      // Counting the opened gap in `used` puts the cursor inside the text, so a typed space is
      // stored below instead of merely moving the cursor.
      line.buffer[size_t(line.cursor)] = u' ';
      ++line.used;
    }
  }
  if (c == u' ' && line.cursor >= line.used) {
    move_right(line);
    return;
  }
  if (line.cursor >= line.used) {
    // Typing past the end turns the virtual spaces into real ones: with 3 used and the cursor at
    // 5, slots 3 and 4 are filled and `used` becomes 6.
    fill_spaces(line, line.used, line.cursor);
    line.used = line.cursor + 1;
  }
  line.buffer[size_t(line.cursor)] = c;
  line.changed = 1;
  trim_trailing_spaces(line);
  move_right(line);
}

void delete_char(line_edit_record& line) {
  if (!line.editable || line.cursor >= line.used) return;
  erase_at(line, line.cursor);
  trim_trailing_spaces(line);
}

void backspace(line_edit_record& line) {
  if (!line.editable || line.cursor <= 0) return;
  // Past the used text this is only a cursor move, since delete_char finds nothing to remove
  // there.
  --line.cursor;
  delete_char(line);
}

void delete_word(line_edit_record& line) {
  if (!line.editable || line.cursor >= line.used) return;
  // `at` stays fixed, since each erase_at pulls the next character into it and lowers `used`.
  const int32_t at = line.cursor;
  if (line.buffer[size_t(at)] == u' ') {
    while (at < line.used && line.buffer[size_t(at)] == u' ') erase_at(line, at);
  } else if (word_right_at(line, at)) {
    while (at < line.used && word_right_at(line, at)) erase_at(line, at);
  } else {
    erase_at(line, at);
  }
  trim_trailing_spaces(line);
}

bool insert_at_cursor(line_edit_record& line, std::u16string_view text) {
  const int32_t n = int32_t(text.size());
  // The text ends at d once the gap before the cursor counts. With 3 used, the cursor at 5 and two
  // characters to insert, d is 5 and `used` becomes 7. The sum is tested in 64 bits before
  // anything is changed.
  const int32_t d = std::max(line.used, line.cursor);
  if (int64_t(d) + n > line.capacity()) return false;
  fill_spaces(line, line.used, d);
  std::copy_backward(line.buffer.begin() + line.cursor, line.buffer.begin() + d, line.buffer.begin() + d + n);
  for (int32_t i = 0; i < n; ++i) {
    const char16_t c = text[size_t(i)];
    line.buffer[size_t(line.cursor + i)] = c < 0x20 ? u' ' : c;
  }
  line.used = d + n;
  line.cursor += n;
  line.changed = 1;
  return true;
}

bool has_selection(const line_edit_record& line) {
  return line.selection_start.set && line.selection_end.set &&
         line.selection_start.position < line.selection_end.position;
}

std::u16string selected_text(const line_edit_record& line) {
  if (!has_selection(line)) return {};
  return text_span(line, line.selection_start.position, line.selection_end.position);
}

void clear_selection(line_edit_record& line) {
  line.selection_start = {};
  line.selection_end = {};
}

void set_selection(line_edit_record& line, int32_t start, int32_t end) {
  line.selection_start = {1, start};
  line.selection_end = {1, end};
  line.selection_changed = 1;
}

void delete_selection(line_edit_record& line) {
  if (!line.selection_start.set || !line.selection_end.set) return;
  const int32_t start = line.selection_start.position;
  // The end is cut back to the used text; a selection lying wholly in virtual spaces removes
  // nothing and stays set.
  const int32_t end = std::min(line.selection_end.position, line.used);
  if (start >= end) return;
  std::copy(line.buffer.begin() + end, line.buffer.begin() + line.used, line.buffer.begin() + start);
  line.used = start + (line.used - end);
  line.cursor = start;
  line.changed = 1;
  clear_selection(line);
}

// Scans back from the cursor or the end of the text, whichever comes first. In "ab  cd" from 6,
// `starts` stops at 4, before the c, and `ends` at 2, after the b. With no word to the left,
// `starts` leaves the cursor alone and `ends` goes to 0.
void word_left(line_edit_record& line, word_flavour flavour) {
  int32_t i = std::min(line.cursor, line.used) - 1;
  if (flavour == word_flavour::starts) {
    while (i >= 0 && !word_left_at(line, i)) --i;
    if (i < 0) return;
    while (i >= 0 && word_left_at(line, i)) --i;
  } else {
    while (i >= 0 && word_left_at(line, i)) --i;
    while (i >= 0 && !word_left_at(line, i)) --i;
  }
  line.cursor = i + 1;
}

// In "ab  cd" from 0, `starts` goes to 4 and `ends` to 2. Without a further word the cursor stays
// where it is.
void word_right(line_edit_record& line, word_flavour flavour) {
  int32_t i = line.cursor;
  if (i >= line.used) return;
  if (flavour == word_flavour::starts) {
    while (i < line.used && word_right_at(line, i)) ++i;
    while (i < line.used && !word_right_at(line, i)) ++i;
    if (i >= line.used) return;
  } else {
    while (i < line.used && !word_right_at(line, i)) ++i;
    if (i >= line.used) return;
    while (i < line.used && word_right_at(line, i)) ++i;
  }
  line.cursor = i;
}

char16_t char_at(const line_edit_record& line, int32_t i) {
  return i < line.used ? line.buffer[size_t(i)] : u' ';
}

std::u16string text_span(const line_edit_record& line, int32_t from, int32_t to) {
  std::u16string out;
  for (int32_t i = from; i < to; ++i) out.push_back(char_at(line, i));
  return out;
}

std::u16string_view used_text(const line_edit_record& line) {
  return std::u16string_view(line.buffer).substr(0, size_t(line.used));
}

}  // namespace tavrin
