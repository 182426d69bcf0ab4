/*
 * Converts between one UTF-16 string and the lines of a text model. split_lines does the cutting
 * for load_text, which replaces everything, and for callers that hand the pieces to insert_pieces.
 * The insertion first lays out all resulting lines in a separate list and touches the stored lines
 * only when their number is allowed.
 */
#include "gui/editbox_lines.h"

#include <algorithm>

namespace tavrin {

// Each pass takes one run of printable characters and then the control characters up to and
// including one line feed. So "a\r\nb" and "a\tb" both give two lines, and "a\n\nb" gives three,
// the middle one empty. max_line_length must be at least 1, since a pass takes at most that many
// characters.
std::vector<std::u16string> split_lines(std::u16string_view text, int32_t max_line_length, bool at_least_one) {
  std::vector<std::u16string> lines;
  const size_t n = text.size();
  size_t i = 0;
  bool after_line_feed = false;
  while (i < n) {
    const size_t start = i;
    while (i < n && text[i] >= 0x20 && i - start < size_t(max_line_length)) ++i;
    lines.emplace_back(trim_trailing_spaces(text.substr(start, i - start)));
    while (i < n && text[i] < 0x20 && text[i] != u'\n') ++i;
    after_line_feed = i < n && text[i] == u'\n';
    if (after_line_feed) ++i;
  }
  // A final line feed opens one more line that the loop does not see: "a\n" gives "a" and an empty
  // line.
  if (after_line_feed || (at_least_one && lines.empty())) lines.emplace_back();
  return lines;
}

void load_text(text_model& model, std::u16string_view text) {
  model.lines.clear();
  for (const std::u16string& line : split_lines(text, model.max_line_length(), true))
    model.lines.insert(model.lines.count() + 1, line);
  model.line_count = model.lines.count();
  model.current_line = 1;
  model.line_state = 0;
  model.cursor_column = 0;
  clear_text_selection(model);
  model.modified = 0;
  model.redraw_all = 1;
}

std::u16string read_text(text_model& model) {
  store_line(model);
  std::u16string out;
  for (int32_t n = 1; n <= model.line_count; ++n) {
    if (n > 1) out += u"\r\n";
    out += line_text(model, n);
  }
  model.modified = 0;
  return out;
}

bool insert_pieces(text_model& model, const std::vector<std::u16string>& pieces) {
  if (pieces.empty()) return true;
  load_line(model);
  const int32_t max = model.max_line_length();
  const int32_t cursor = model.cursor_column;
  std::u16string line(line_text(model, model.current_line));
  // Padding up to the cursor makes head exactly cursor characters long, also when the cursor
  // stands past the text.
  if (int32_t(line.size()) < cursor) line.resize(size_t(cursor), u' ');
  const std::u16string head = line.substr(0, size_t(cursor));
  const std::u16string rest = line.substr(size_t(cursor));
  const int32_t used = int32_t(line.size());
  const int32_t rest_length = int32_t(rest.size());

  std::vector<std::u16string> out;  // the current line, then the new lines
  text_position end;                // the cursor, relative: line 0 is the current line
  const int32_t first_length = int32_t(pieces.front().size());
  if (pieces.size() == 1) {
    // Three layouts, shown for a line length of 10 with 4 characters before the cursor and 3
    // after: a piece of 3 fits between them, a piece of 5 pushes the rest to a new line, and a
    // piece of 8 gets a line of its own.
    if (used + first_length <= max) {
      out = {head + pieces.front() + rest};
      end = {0, cursor + first_length};
    } else if (cursor + first_length <= max) {
      out = {head + pieces.front(), rest};
      end = {0, cursor + first_length};
    } else {
      out = {head, pieces.front(), rest};
      end = {1, first_length};
    }
  } else {
    if (cursor + first_length <= max) {
      out.push_back(head + pieces.front());
    } else {
      out.push_back(head);
      out.push_back(pieces.front());
    }
    for (size_t k = 1; k + 1 < pieces.size(); ++k) out.push_back(pieces[k]);
    const std::u16string& last = pieces.back();
    const int32_t last_length = int32_t(last.size());
    if (last_length + rest_length <= max) {
      out.push_back(last + rest);
    } else {
      out.push_back(last);
      out.push_back(rest);
    }
    // The last piece is on the final line, or on the one before it when the rest needed its own
    // line.
    end = {int32_t(out.size()) - (last_length + rest_length <= max ? 1 : 2), last_length};
  }
  const int32_t added = int32_t(out.size()) - 1;
  // An insertion that adds no line passes even when the text is already at its limit.
  if (added > 0 && int64_t(model.line_count) + added > model.max_text_lines) return false;

  model.line_state = 0;
  write_line(model, model.current_line, out.front());
  for (int32_t k = 1; k <= added; ++k) model.lines.insert(model.current_line + k, trim_trailing_spaces(out[size_t(k)]));
  model.line_count += added;
  // Moved only after the insertions, which count their places from the old current line.
  model.current_line += end.line;
  model.cursor_column = end.column;
  clear_text_selection(model);
  model.modified = 1;
  model.redraw_all = 1;
  return true;
}

}  // namespace tavrin
