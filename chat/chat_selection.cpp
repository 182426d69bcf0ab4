/*
 * Turns the run under the pointer into a selection over stored lines and turns that selection into
 * plain text. select_chat_run writes the selection: a press sets only the anchor, and later drags
 * combine it with the current run. The other functions read the result as a half-open range of
 * (line, position) pairs, with positions counted in units of a line's formatted text.
 */
#include "chat/chat_selection.h"

#include <algorithm>
#include <cstdint>

#include "chat/text/chat_text.h"
#include "chat/text/emoticon_table.h"

namespace tavrin {

namespace {

struct text_point {
  int32_t line = 0, position = 0;
  bool operator<(const text_point& other) const {
    return line != other.line ? line < other.line : position < other.position;
  }
};

// The text of formatted[from, to) as the clipboard shows it.
void append_plain_text(std::u16string& out, const std::u16string& t, size_t from, size_t to) {
  to = std::min(to, t.size());
  size_t at = from;
  while (at < to) {
    char16_t unit = t[at];
    if (unit >= 0x20) {
      out.push_back(unit);
      ++at;
      continue;
    }
    size_t units = chat_marker_units(unit);
    // An unknown marker, or one cut short by the end of the text, ends the copy, since the start
    // of the next character can't be told.
    if (units == 0 || at + units > t.size()) return;
    if (unit == marker_emoticon) out += emoticon_code_of_cell(t[at + 1]);
    // A link's marker is followed by its characters, copied as they come.
    at += unit == marker_link ? 2 : units;
  }
}

}  // namespace

void select_chat_run(chat_selection& selection, chat_select_step step, int32_t line, int32_t start,
                     int32_t length) {
  text_point run_start{line, start}, run_end{line, start + length};
  if (step == chat_select_step::press || !selection.anchored) {
    selection = {};
    selection.anchored = true;
    selection.anchor_line = line;
    selection.anchor_char = start;
    selection.anchor_end_line = line;
    selection.anchor_end_char = start + length;
    return;
  }
  text_point anchor{selection.anchor_line, selection.anchor_char};
  text_point anchor_end{selection.anchor_end_line, selection.anchor_end_char};
  // Comparing with the anchor's end keeps the anchor run selected both ways. With an anchor run 5
  // to 9, a drag on that run gives 5 to 9, one to 12 with length 3 gives 5 to 15, and one back to
  // 2 gives 2 to 9.
  bool backward = run_start < anchor_end;
  text_point first = backward ? run_start : anchor;
  text_point last = backward ? anchor_end : run_end;
  selection.active = true;
  selection.first_line = first.line;
  selection.first_char = first.position;
  selection.last_line = last.line;
  selection.last_char = last.position;
}

bool chat_position_selected(const chat_selection& selection, int32_t line, int32_t position) {
  if (!selection.active) return false;
  text_point point{line, position};
  return !(point < text_point{selection.first_line, selection.first_char}) &&
         point < text_point{selection.last_line, selection.last_char};
}

size_t next_selection_boundary(const chat_selection& selection, int32_t line, size_t position) {
  size_t next = SIZE_MAX;
  if (!selection.active) return next;
  auto consider = [&](int32_t boundary_line, int32_t boundary) {
    // The boundary must lie strictly after `position`, so a caller stepping from boundary to
    // boundary moves forward.
    if (boundary_line == line && boundary > 0 && size_t(boundary) > position) next = std::min(next, size_t(boundary));
  };
  consider(selection.first_line, selection.first_char);
  consider(selection.last_line, selection.last_char);
  return next;
}

std::u16string selected_chat_text(const chat_store& store) {
  std::u16string out;
  const chat_selection& s = store.selection;
  if (!s.active) return out;
  // The bounds are clamped to the store, so an index outside it reads nothing. Lines between the
  // first and the last are taken whole.
  for (int32_t i = std::max(0, s.first_line); i <= s.last_line && size_t(i) < store.lines.size(); ++i) {
    const std::u16string& t = store.lines[size_t(i)].formatted;
    size_t from = i == s.first_line ? size_t(std::max(0, s.first_char)) : 0;
    size_t to = i == s.last_line ? size_t(std::max(0, s.last_char)) : t.size();
    append_plain_text(out, t, from, to);
    out += u"\r\n";
  }
  return out;
}

}  // namespace tavrin
