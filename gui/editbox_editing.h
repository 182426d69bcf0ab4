// gui/editbox_editing.h: the multi-line operations of the editbox on its
// text model: cursor moves, word moves across lines, joining and splitting
// lines with automatic indentation, smart tabs, selections across lines.
// Character work on the current line goes through the one-line operations
// of line_edit.h (text_model.h's on_current_line). Window thread only.
#pragma once
#include <cstdint>
#include <string>

#include "gui/editbox.h"
#include "gui/text_model.h"

namespace tavrin {

// How many lines above the current one the indentation rules look.
constexpr int32_t indent_search_lines = 200;

text_position cursor_position(const text_model& text);
// Stores the current line and puts the cursor at `at` (line limited to
// 1..line_count).
void move_cursor_to(text_model& text, text_position at);

void move_home(text_model& text);
void move_end(text_model& text);
void move_left(text_model& text);
void move_right(text_model& text);
// Up / Down: nothing at the first / last line; the column stays.
void move_up(text_model& text);
void move_down(text_model& text);
// n lines up (negative) or down, limited to the text.
void move_lines(text_model& text, int32_t n);

// Word moves across lines; with a Shift selection the end moving away from
// the anchor goes to word ends on the right and word starts on the left.
void word_left_across(editbox_record& box, bool shift);
void word_right_across(editbox_record& box, bool shift);

void join_next_line(text_model& text);
void delete_or_join(text_model& text);
void backspace_or_join(text_model& text);
void delete_word_or_join(text_model& text);
void new_line(text_model& text);
void smart_tab(text_model& text);
void smart_untab(text_model& text);
// One space in (or out, with `out`) at the start of every selected line.
void indent_selection(text_model& text, bool out);

// The selected characters, lines joined by CR LF, columns past a line's
// end as spaces; empty without a selection.
std::u16string selected_text(const text_model& text);
// Moves the cursor to the selection's start; when editable, removes the
// selected text and collapses the selection there.
void delete_selection(text_model& text);

// The selection follows the anchor and the cursor while selecting.
void update_selection(editbox_record& box);
// Shift starts a selection at the cursor; without Shift one is dropped.
void selection_rule(editbox_record& box, bool shift);
// The cursor to the start of the last line, selecting from {1, 0}.
void select_all(editbox_record& box);

}  // namespace tavrin
