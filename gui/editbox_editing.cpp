/*
 * Moves the cursor, edits lines and keeps the selection of a multi-line text. Work inside one line
 * is handed to the one-line operations through on_current_line, while joining, splitting and
 * deleting lines change text.lines directly and must adjust line_count themselves. The selection
 * lives in two places: the box holds the anchor and the selecting flag, and the text model holds
 * the ordered range. A cursor move therefore takes three steps: selection_rule before it, the move
 * itself, and update_selection after it to derive the range again.
 */
#include "gui/editbox_editing.h"

#include <algorithm>

namespace tavrin {

namespace {

int32_t line_length(const text_model& text, int32_t n) { return int32_t(line_text(text, n).size()); }

int32_t leading_spaces(std::u16string_view line) {
  int32_t n = 0;
  while (n < int32_t(line.size()) && line[size_t(n)] == u' ') ++n;
  return n;
}

// The nearest non-empty line above the current one, 0 when there is none
// within the search range.
int32_t non_empty_line_above(const text_model& text) {
  const int32_t lowest = std::max(text.current_line - indent_search_lines, 1);
  for (int32_t n = text.current_line - 1; n >= lowest; --n)
    if (line_length(text, n) > 0) return n;
  return 0;
}

// Characters [from, to) of a line, columns past its end as spaces.
std::u16string padded_span(std::u16string_view line, int32_t from, int32_t to) {
  std::u16string out;
  for (int32_t i = from; i < to; ++i) out.push_back(i < int32_t(line.size()) ? line[size_t(i)] : u' ');
  return out;
}

// Pads but never cuts: "abc" to column 5 gains two spaces, while "abcdef" stays whole.
std::u16string padded_to(std::u16string_view line, int32_t column) {
  std::u16string out(line);
  if (int32_t(out.size()) < column) out.resize(size_t(column), u' ');
  return out;
}

void changed_lines(text_model& text) {
  text.modified = 1;
  text.redraw_all = 1;
}

// One word move on the current line; true when it found a word.
bool word_step(text_model& text, bool left, word_flavour flavour) {
  load_line(text);
  const int32_t before = text.cursor_column;
  on_current_line(text, [&](line_edit_record& line) {
    left ? word_left(line, flavour) : word_right(line, flavour);
  });
  if (text.cursor_column == before) return false;
  return !(left && flavour == word_flavour::ends && text.cursor_column == 0);
}

// A word move that goes on to the lines before (or after) the current one.
void word_move(text_model& text, bool left, word_flavour flavour) {
  const text_position start = cursor_position(text);
  if (word_step(text, left, flavour)) return;
  for (int32_t n = left ? start.line - 1 : start.line + 1; n >= 1 && n <= text.line_count; n += left ? -1 : 1) {
    go_to_line(text, n);
    // A move to the left enters the line above at its end, a move to the right enters the line
    // below at column 0.
    text.cursor_column = left ? line_length(text, n) : 0;
    if (word_step(text, left, flavour)) return;
  }
  // No line in that direction had a word, so the cursor goes back to where it began instead of
  // staying on the last line tried.
  move_cursor_to(text, start);
}

// While a Shift selection shrinks, the cursor heads for the anchor and stops at ends going left
// and at starts going right; while it grows, the flavours are the other way round. Without a Shift
// selection the move goes to word starts.
void word_move_with_anchor(editbox_record& box, bool left, bool shift) {
  text_model& text = box.text;
  const bool anchored = shift && box.selecting;
  const text_position before = cursor_position(text);
  word_flavour flavour = word_flavour::starts;
  if (anchored) {
    if (left)
      flavour = box.anchor < before ? word_flavour::ends : word_flavour::starts;
    else
      flavour = before < box.anchor ? word_flavour::starts : word_flavour::ends;
  }
  word_move(text, left, flavour);
  if (!anchored) return;
  const text_position after = cursor_position(text);
  // The move jumped over the anchor, so a shrinking selection became a growing one and the flavour
  // no longer fits. With the anchor at column 5 and the cursor at 8, a move left to column 3 is
  // undone and repeated from 8 with word starts.
  const bool crossed = (before < box.anchor && box.anchor < after) || (box.anchor < before && after < box.anchor);
  if (!crossed) return;
  move_cursor_to(text, before);
  word_move(text, left, flavour == word_flavour::starts ? word_flavour::ends : word_flavour::starts);
}

}  // namespace

text_position cursor_position(const text_model& text) { return {text.current_line, text.cursor_column}; }

void move_cursor_to(text_model& text, text_position at) {
  go_to_line(text, std::clamp(at.line, 1, text.line_count));
  // The column is limited by the longest allowed line, not by this line's text, so the cursor may
  // stand past the last character.
  text.cursor_column = std::clamp(at.column, 0, text.max_line_length());
}

// The lambda passes a line_edit_record, so the inner call picks the one-line overload and does not
// call this function again. The next three functions work the same way.
void move_home(text_model& text) { on_current_line(text, [](line_edit_record& l) { move_home(l); }); }
void move_end(text_model& text) { on_current_line(text, [](line_edit_record& l) { move_end(l); }); }
void move_left(text_model& text) { on_current_line(text, [](line_edit_record& l) { move_left(l); }); }
void move_right(text_model& text) { on_current_line(text, [](line_edit_record& l) { move_right(l); }); }

void move_up(text_model& text) {
  if (text.current_line > 1) go_to_line(text, text.current_line - 1);
}

void move_down(text_model& text) {
  if (text.current_line < text.line_count) go_to_line(text, text.current_line + 1);
}

void move_lines(text_model& text, int32_t n) {
  go_to_line(text, std::clamp(text.current_line + n, 1, text.line_count));
}

void word_left_across(editbox_record& box, bool shift) { word_move_with_anchor(box, true, shift); }
void word_right_across(editbox_record& box, bool shift) { word_move_with_anchor(box, false, shift); }

// Appends the line below to the current one at the cursor column. With the cursor at column 5,
// "abc" and "de" become "abc  de". Does nothing on the last line, in a text that is not editable,
// or when the result would exceed the line length.
void join_next_line(text_model& text) {
  if (!text.editable || text.current_line >= text.line_count) return;
  const int32_t n = text.current_line;
  const std::u16string current(line_text(text, n));
  const std::u16string_view next = read_into_scratch(text, n + 1);
  store_all_lines(text);
  // An empty line on either side is simply removed, so these two cases need no length test.
  if (current.empty()) {
    text.lines.remove(n);
  } else if (next.empty()) {
    text.lines.remove(n + 1);
  } else if (int64_t(text.cursor_column) + int64_t(next.size()) <= text.max_line_length()) {
    write_line(text, n, padded_to(current, text.cursor_column) + std::u16string(next));
    text.lines.remove(n + 1);
  } else {
    return;
  }
  --text.line_count;
  changed_lines(text);
}

void delete_or_join(text_model& text) {
  // line_used describes the loaded line, so the line is loaded before the comparison. Only insert
  // mode joins lines; otherwise the key stays within the current line.
  load_line(text);
  if (text.cursor_column >= text.line_used && text.insert_mode) {
    join_next_line(text);
    return;
  }
  on_current_line(text, [](line_edit_record& l) { delete_char(l); });
}

void backspace_or_join(text_model& text) {
  load_line(text);
  if (text.cursor_column > 0 || !text.insert_mode) {
    on_current_line(text, [](line_edit_record& l) { backspace(l); });
    return;
  }
  const int32_t n = text.current_line;
  if (!text.editable || n <= 1) return;
  const int32_t previous = line_length(text, n - 1);
  // Tested before the cursor moves: join_next_line would refuse a result that is too long, and the
  // cursor would then be left on the wrong line.
  if (int64_t(previous) + text.line_used > text.max_line_length()) return;
  go_to_line(text, n - 1);
  // The old end of the upper line is the seam, and join_next_line appends at the cursor column.
  text.cursor_column = previous;
  join_next_line(text);
}

void delete_word_or_join(text_model& text) {
  load_line(text);
  if (text.cursor_column >= text.line_used && text.insert_mode) {
    join_next_line(text);
    return;
  }
  on_current_line(text, [](line_edit_record& l) { delete_word(l); });
}

// The new line takes its indentation from the current line or, when that is empty, from the
// nearest non-empty line above. Outside insert mode the text stays unchanged and only the cursor
// moves, on the last line just to the indentation column.
void new_line(text_model& text) {
  load_line(text);
  const std::u16string current(line_text(text, text.current_line));
  int32_t v = 0;
  if (!current.empty()) {
    v = leading_spaces(current);
  } else if (const int32_t above = non_empty_line_above(text)) {
    v = leading_spaces(line_text(text, above));
  }
  v = std::min(v, text.max_line_length() - 1);
  if (!text.insert_mode) {
    text.cursor_column = v;
    move_down(text);
    return;
  }
  if (!text.editable || text.line_count >= text.max_text_lines) return;
  const int32_t n = text.current_line;
  const int32_t cursor = text.cursor_column;
  std::u16string below;
  std::u16string kept = current;
  if (cursor < int32_t(current.size())) {
    // The cut-off part may still carry some of the indentation itself. With four leading spaces
    // and the cursor at column 2, two spaces are added to the two that move down, which gives four
    // again. Adding no more than cursor spaces also keeps the new line no longer than the old one.
    below = std::u16string(size_t(std::min(v, cursor)), u' ') + current.substr(size_t(cursor));
    kept = current.substr(0, size_t(cursor));
  }
  store_all_lines(text);
  write_line(text, n, kept);
  text.lines.insert(n + 1, trim_trailing_spaces(below));
  ++text.line_count;
  text.current_line = n + 1;
  // The cursor stands at the indentation column even when the new line is empty; the spaces before
  // it are not stored.
  text.cursor_column = v;
  changed_lines(text);
}

// The next stop is the start of the next word in the non-empty line above. Under "int   count" a
// tab at column 0 passes "int" and the three spaces and stops at 6. Nothing happens when the
// cursor is at or past the end of that line.
void smart_tab(text_model& text) {
  const int32_t above = non_empty_line_above(text);
  if (!above) return;
  const std::u16string_view ref = line_text(text, above);
  const int32_t length = int32_t(ref.size());
  const int32_t from = text.cursor_column;
  if (from >= length) return;
  int32_t target = from;
  while (target < length && ref[size_t(target)] != u' ') ++target;
  while (target < length && ref[size_t(target)] == u' ') ++target;
  target = std::min(target, text.max_line_length() - 1);
  if (!text.insert_mode) {
    text.cursor_column = std::max(target, 0);
    return;
  }
  load_line(text);
  if (!text.editable || int64_t(text.line_used) + (target - from) > text.max_line_length()) return;
  on_current_line(text, [&](line_edit_record& l) {
    while (l.cursor < target) {
      const int32_t before = l.cursor;
      type_char(l, u' ');
      // Ends the loop when a typed space does not move the cursor, which would otherwise repeat
      // forever.
      if (l.cursor == before) break;
    }
  });
}

// The reverse of smart_tab: back over spaces, then over a word, to that word's start. Under "int
// count" column 6 leads to 0. A cursor past the end of the line above goes to that end first.
void smart_untab(text_model& text) {
  const int32_t above = non_empty_line_above(text);
  if (!above) return;
  const std::u16string_view ref = line_text(text, above);
  const int32_t length = int32_t(ref.size());
  const int32_t from = text.cursor_column;
  int32_t target = length;
  if (from <= length) {
    target = from;
    while (target > 0 && ref[size_t(target - 1)] == u' ') --target;
    while (target > 0 && ref[size_t(target - 1)] != u' ') --target;
  }
  if (!text.insert_mode) {
    text.cursor_column = target;
    return;
  }
  load_line(text);
  if (!text.editable || target >= from) return;
  const std::u16string_view line = line_text(text, text.current_line);
  // Only blanks may be removed: a single other character between the target and the cursor cancels
  // the whole step. Columns past the line's end count as blank.
  for (int32_t i = target; i < from; ++i)
    if (i < int32_t(line.size()) && line[size_t(i)] != u' ') return;
  on_current_line(text, [&](line_edit_record& l) {
    while (l.cursor > target) backspace(l);
  });
}

void indent_selection(text_model& text, bool out) {
  if (!text.editable || !has_text_selection(text)) return;
  const text_position saved = cursor_position(text);
  const int32_t last = text.selection_end.column >= 1 ? text.selection_end.line : text.selection_end.line - 1;
  for (int32_t n = text.selection_start.line; n <= last; ++n) {
    go_to_line(text, n);
    text.cursor_column = 0;
    load_line(text);
    if (out) {
      if (text.line_used > 0 && text.line_buffer[0] == u' ')
        on_current_line(text, [](line_edit_record& l) { delete_char(l); });
    } else {
      on_current_line(text, [](line_edit_record& l) { type_char(l, u' '); });
    }
  }
  move_cursor_to(text, saved);
  text.redraw_all = 1;
}

std::u16string selected_text(const text_model& text) {
  if (!has_text_selection(text)) return {};
  const text_position s = text.selection_start, e = text.selection_end;
  // Both columns may lie past the line's end, and padded_span fills the gap. Across several lines
  // only the last one is padded this way; the first stops at its real end.
  if (s.line == e.line) return padded_span(line_text(text, s.line), s.column, e.column);
  const std::u16string_view first = line_text(text, s.line);
  std::u16string out = padded_span(first, s.column, int32_t(first.size()));
  for (int32_t n = s.line + 1; n < e.line; ++n) {
    out += u"\r\n";
    out += line_text(text, n);
  }
  out += u"\r\n";
  out += padded_span(line_text(text, e.line), 0, e.column);
  return out;
}

void delete_selection(text_model& text) {
  const text_position s = text.selection_start, e = text.selection_end;
  store_line(text);
  // Stands before the editable test on purpose of the contract in the header: the cursor moves to
  // the start even when nothing may be deleted.
  move_cursor_to(text, s);
  if (!text.editable || !(s < e)) return;
  store_all_lines(text);
  const int32_t max = text.max_line_length();
  if (s.line == e.line) {
    std::u16string line(line_text(text, s.line));
    const int32_t length = int32_t(line.size());
    // Columns past the text are cut back to its length, so a selection lying wholly in the blank
    // area erases no characters.
    const int32_t from = std::min(s.column, length), to = std::min(e.column, length);
    if (from < to) line.erase(size_t(from), size_t(to - from));
    write_line(text, s.line, line);
  } else {
    for (int32_t n = e.line - 1; n > s.line; --n) text.lines.remove(n);
    text.line_count -= e.line - s.line - 1;
    const int32_t end_line = s.line + 1;
    std::u16string start(line_text(text, s.line));
    if (int32_t(start.size()) > s.column) start.resize(size_t(s.column));
    const std::u16string_view end = line_text(text, end_line);
    const std::u16string tail(end.substr(std::min(size_t(e.column), end.size())));
    if (int64_t(s.column) + int64_t(tail.size()) <= max) {
      write_line(text, s.line, padded_to(start, s.column) + tail);
      text.lines.remove(end_line);
      --text.line_count;
    } else {
      // The two remainders do not fit on one line together, so they stay separate lines, each
      // without its selected part.
      write_line(text, s.line, start);
      write_line(text, end_line, tail);
    }
  }
  text.selection_start = text.selection_end = s;
  text.selection_changed = 1;
  changed_lines(text);
}

void update_selection(editbox_record& box) {
  if (!box.selecting) return;
  const text_position cursor = cursor_position(box.text);
  const text_position start = std::min(box.anchor, cursor), end = std::max(box.anchor, cursor);
  // An unchanged range returns early and spares the redraw of every line.
  if (start == box.text.selection_start && end == box.text.selection_end) return;
  box.text.selection_start = start;
  box.text.selection_end = end;
  box.text.selection_changed = 1;
  box.text.redraw_all = 1;
}

// Has to run before the cursor moves, because the anchor is taken from the cursor's present
// position. Further Shift moves keep the first anchor.
void selection_rule(editbox_record& box, bool shift) {
  if (shift) {
    if (box.selecting) return;
    box.selecting = 1;
    box.anchor = cursor_position(box.text);
    box.text.selection_start = box.text.selection_end = box.anchor;
  } else if (box.selecting) {
    clear_text_selection(box.text);
    box.selecting = 0;
    box.text.redraw_all = 1;
  }
}

// Sets only the cursor and the anchor; the range in the text model follows with the next
// update_selection.
void select_all(editbox_record& box) {
  move_cursor_to(box.text, {box.text.line_count, 0});
  box.selecting = 1;
  box.anchor = {1, 0};
  box.text.redraw_all = 1;
}

}  // namespace tavrin
