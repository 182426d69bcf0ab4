/*
 * Runs the one-line text entry that edits and combos share: the calls made by control id, and the
 * key and mouse input that reaches the text. The state lives in edit_record: the line with its
 * cursor, the anchor, the first visible character and the undo snapshots. A key goes through
 * edit_key, which applies the selection rule, then the key table, rebuilds the selection from
 * anchor and cursor, scrolls, records an undo step and sends the event. The mouse takes a shorter
 * path that adds no undo step. Undo and redo move undo_position through the snapshots and copy one
 * back.
 */
#include "gui/edit_control.h"

#include <algorithm>

#include "foundation/program_error.h"
#include "gui/clipboard.h"
#include "gui/combo_control.h"
#include "gui/control_paint.h"
#include "gui/dialog_events.h"
#include "gui/dialogs.h"
#include "gui/gui_scale.h"
#include "winsys/key_code.h"

namespace tavrin {

namespace {

constexpr uint32_t vk_end = 0x23, vk_home = 0x24, vk_left = 0x25, vk_right = 0x27, vk_insert = 0x2D,
                   vk_delete = 0x2E;
// The added bit keeps virtual keys apart from characters: 0x25 is Left as a key but the percent
// sign as a character.
constexpr uint32_t key_of(uint32_t vk) { return key_bit_key + vk; }

bool is_edit_kind(const control_record& control) {
  const int32_t kind = checked_kind(control);
  return kind == kind_edit || kind == kind_combo;
}

control_record& edit_control(int32_t id) { return find_control_of_kind(id, kind_edit, kind_combo); }

void redraw(control_record& control) { invalidate_control(control.kind, control); }

void send_edit_changed(const control_record& control) {
  dialog_event event;
  send_control_event(dialog_event_edit_input, event, control.kind, control);
}

// The cursor is not compared, so a cursor move alone makes no undo step, but one that also scrolls
// the text does.
bool same_state(const edit_snapshot& a, const edit_snapshot& b) {
  return a.line.used == b.line.used && a.first_visible == b.first_visible &&
         used_text(a.line) == used_text(b.line);
}

void restore(edit_record& edit, const edit_snapshot& snapshot) {
  edit.line = snapshot.line;
  edit.first_visible = snapshot.first_visible;
  clear_selection(edit.line);
  edit.selecting = 0;
}

// Deleting the selection: only while selecting; a cut copies it first. In
// a control that is not editable the selection stays.
void delete_selected(edit_record& edit, bool cut) {
  if (!edit.selecting) return;
  // The copy comes before the editable check, so a cut in a read-only control still fills the
  // clipboard.
  if (cut && has_selection(edit.line)) copy_text_to_clipboard(selected_text(edit.line));
  if (!edit.line.editable) return;
  delete_selection(edit.line);
  clear_selection(edit.line);
  edit.selecting = 0;
}

void copy_selected(const edit_record& edit) {
  if (edit.selecting && has_selection(edit.line)) copy_text_to_clipboard(selected_text(edit.line));
}

void paste(edit_record& edit) {
  if (!edit.line.editable) return;
  std::optional<std::u16string> text = read_clipboard_text();
  if (!text) return;
  insert_at_cursor(edit.line, *text);
  clear_selection(edit.line);
}

// Both tests are needed: a plain mouse press sets selecting while the range is still empty.
bool selection_shown(const edit_record& edit) { return edit.selecting && has_selection(edit.line); }

// Shift starts a selection at the cursor; without Shift one is dropped.
void selection_rule(edit_record& edit, bool shift) {
  if (shift) {
    if (!edit.selecting) {
      edit.selecting = 1;
      edit.anchor = edit.line.cursor;
      set_selection(edit.line, edit.line.cursor, edit.line.cursor);
    }
  } else if (edit.selecting) {
    clear_selection(edit.line);
    edit.selecting = 0;
  }
}

// Ctrl+Left / Ctrl+Right: the end moving away from the anchor goes to word
// ends on the right and word starts on the left; a move across the anchor
// is made again in the other flavour.
void word_move(edit_record& edit, bool left, bool shift) {
  line_edit_record& line = edit.line;
  word_flavour flavour = word_flavour::starts;
  if (shift && edit.selecting) {
    // Example: with the anchor at 5 and the cursor at 9, Ctrl+Shift+Left shrinks the selection and
    // looks for word ends; with the cursor at 5 or less it grows it and looks for word starts.
    if (left)
      flavour = line.cursor > edit.anchor ? word_flavour::ends : word_flavour::starts;
    else
      flavour = line.cursor < edit.anchor ? word_flavour::starts : word_flavour::ends;
  }
  const int32_t before = line.cursor;
  auto move = [&](word_flavour f) { left ? word_left(line, f) : word_right(line, f); };
  move(flavour);
  if (shift && edit.selecting) {
    // With the anchor at 5, a move from 9 to 3 has crossed it: the cursor goes back to 9 and moves
    // again by word starts. Landing exactly on the anchor is no crossing.
    const bool crossed = (before < edit.anchor && line.cursor > edit.anchor) ||
                         (before > edit.anchor && line.cursor < edit.anchor);
    if (crossed) {
      line.cursor = before;
      move(flavour == word_flavour::starts ? word_flavour::ends : word_flavour::starts);
    }
  }
}

// Tells for which keys selection_rule runs before the key itself. Delete and Backspace are left
// out while a selection shows, because the rule would drop it, without Shift, before apply_key
// could delete it.
bool is_selection_rule_key(uint32_t key, const edit_record& edit) {
  switch (key) {
    case key_of(vk_home):
    case key_of(vk_end):
    case key_of(vk_left):
    case key_of(vk_right):
    case key_of(vk_left) + key_bit_ctrl:
    case key_of(vk_right) + key_bit_ctrl:
    case 1:
      return true;
    case key_of(vk_delete):
    case 8:
      return !selection_shown(edit);
    default:
      return false;
  }
}

// The key table; `key` has no Shift bit.
bool apply_key(edit_record& edit, uint32_t key, bool shift) {
  line_edit_record& line = edit.line;
  // Only plain characters pass; the upper bound makes the cast to char16_t lossless. Control codes
  // go on to the switch, and 0x7F has no case there, so it ends as not handled.
  if (key < key_bit_key && key >= 0x20 && key <= 0xFFFF && key != 0x7F) {
    delete_selected(edit, false);
    type_char(line, char16_t(key));
    return true;
  }
  switch (key) {
    case 1:  // Ctrl+A
      if (line.select_all_allowed) {
        line.cursor = line.used;
        edit.selecting = 1;
        edit.anchor = 0;
        set_selection(line, 0, line.used);
      }
      return true;
    case 3:  // Ctrl+C
      copy_selected(edit);
      return true;
    case 8:  // Backspace
      if (selection_shown(edit))
        delete_selected(edit, false);
      else
        backspace(line);
      return true;
    case 20:  // Ctrl+T
      delete_selected(edit, false);
      delete_word(line);
      return true;
    case 22:  // Ctrl+V
      delete_selected(edit, false);
      paste(edit);
      return true;
    case 24:  // Ctrl+X
      delete_selected(edit, true);
      return true;
    case 25:  // Ctrl+Y
      redo_edit(edit);
      return true;
    case 26:  // Ctrl+Z
      undo_edit(edit);
      return true;
    case key_of(vk_home):
      move_home(line);
      return true;
    case key_of(vk_end):
      move_end(line);
      return true;
    case key_of(vk_left):
      move_left(line);
      return true;
    case key_of(vk_right):
      move_right(line);
      return true;
    case key_of(vk_left) + key_bit_ctrl:
      word_move(edit, true, shift);
      return true;
    case key_of(vk_right) + key_bit_ctrl:
      word_move(edit, false, shift);
      return true;
    case key_of(vk_insert):
      // Shift+Insert pastes; Insert alone switches between inserting and overwriting where the
      // control allows it, and counts as handled even where it does not.
      if (shift) {
        delete_selected(edit, false);
        paste(edit);
      } else if (line.insert_toggle_allowed) {
        line.insert_mode = line.insert_mode ? 0 : 1;
      }
      return true;
    case key_of(vk_delete):
      if (selection_shown(edit))
        delete_selected(edit, shift);
      else
        delete_char(line);
      return true;
    default:
      return false;
  }
}

const font& control_font(const control_record& control) { return get_gdi_font(control.font); }

}  // namespace

// The static_cast checks nothing at run time, so the kind and the presence of the record are
// tested first. A combo passes too, because its record begins with an edit_record.
edit_record& edit_of(control_record& control) {
  if (!is_edit_kind(control) || !control.kind_data) program_error("edit record of a control of another kind");
  return static_cast<edit_record&>(*control.kind_data);
}

const edit_record& edit_of(const control_record& control) {
  return edit_of(const_cast<control_record&>(control));
}

void create_edit(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t length, int32_t id) {
  dialog_record& dialog = require_current_dialog();
  if (length < 1 || length > edit_max_length) gui_fatal_error("'length' must be in 1 .. 512");
  auto control = new_control_record(kind_edit, x, y, x_size, y_size, id);
  auto edit = std::make_unique<edit_record>();
  edit->line = make_line_edit(length, dialog.insert_mode_default);
  control->kind_data = std::move(edit);
  // The font height is read before the call below, since std::move gives the control away there.
  const int32_t s = gui_scale_factor, h = control->font.height;
  add_new_control(std::move(control), 4 * s, 4 * s + h);
}

// Replaces the whole text, up to its first zero character, and resets cursor, selection and
// scrolling, as their old positions belong to the old text. The undo history stays as it is;
// edit_add_undo_point records the new text as a step.
void set_edit_text(std::u16string_view text, int32_t id) {
  control_record& control = edit_control(id);
  edit_record& edit = edit_of(control);
  const size_t zero = text.find(u'\0');
  if (zero != std::u16string_view::npos) text = text.substr(0, zero);
  if (int32_t(text.size()) > edit.line.capacity()) program_error("edit text longer than the edit's length");
  std::copy(text.begin(), text.end(), edit.line.buffer.begin());
  edit.line.used = int32_t(text.size());
  edit.line.cursor = 0;
  edit.line.changed = 1;
  clear_selection(edit.line);
  edit.selecting = 0;
  edit.anchor = 0;
  edit.first_visible = 0;
  redraw(control);
}

void set_edit_text_from_text(std::string_view text, int32_t id) { set_edit_text(widen_8bit(text), id); }

// A text that fills a buffer of exactly the capacity leaves no room for a terminating zero, so a
// caller that needs one passes at least one element more.
void get_edit_text(char16_t* buffer, int32_t buffer_count, int32_t id) {
  const edit_record& edit = edit_of(edit_control(id));
  if (buffer_count < edit.line.capacity()) program_error("edit text buffer smaller than the edit's length");
  std::fill(buffer, buffer + buffer_count, u'\0');
  std::copy(edit.line.buffer.begin(), edit.line.buffer.begin() + edit.line.used, buffer);
}

// Trims in place. For "  ab " end is first 5, begin becomes 2 and end 4; the two characters move
// to the front and the rest is zeroed. A text of spaces only gives begin equal to end, hence an
// empty result. The scan is bounded by buffer_count because a full buffer has no zero.
void edit_get_text(char16_t* buffer, int32_t buffer_count, int32_t id) {
  get_edit_text(buffer, buffer_count, id);
  int32_t end = 0;
  while (end < buffer_count && buffer[end] != 0) ++end;
  int32_t begin = 0;
  while (begin < end && buffer[begin] == u' ') ++begin;
  while (end > begin && buffer[end - 1] == u' ') --end;
  std::copy(buffer + begin, buffer + end, buffer);
  std::fill(buffer + (end - begin), buffer + buffer_count, u'\0');
}

// Callers count cursor positions from 1, the line from 0.
int32_t edit_get_cursor(int32_t id) { return edit_of(edit_control(id)).line.cursor + 1; }

void set_edit_cursor(int32_t cursor_x, int32_t id) {
  control_record& control = edit_control(id);
  edit_record& edit = edit_of(control);
  // The limit is the capacity, not the used length, so the cursor may stand beyond the text.
  // Position 1 is stored as 0.
  if (cursor_x < 1 || cursor_x > edit.line.capacity() + 1)
    gui_fatal_error("cursor_x %d must be in range %d .. %d", cursor_x, 1, edit.line.capacity() + 1);
  edit.line.cursor = cursor_x - 1;
  redraw(control);
}

// Inserts at the cursor up to the first zero character. A selection is ended, but its text is not
// deleted, and no undo step is added here.
void edit_insert_text(std::u16string_view text, int32_t id) {
  control_record& control = edit_control(id);
  edit_record& edit = edit_of(control);
  const size_t zero = text.find(u'\0');
  if (zero != std::u16string_view::npos) text = text.substr(0, zero);
  insert_at_cursor(edit.line, text);
  clear_selection(edit.line);
  edit.selecting = 0;
  edit.anchor = 0;
  scroll_cursor_into_view(control);
  redraw(control);
}

void edit_add_undo_point(int32_t id) { push_undo(edit_of(edit_control(id))); }

void edit_clear_undo(int32_t id) {
  edit_record& edit = edit_of(edit_control(id));
  edit.snapshots.clear();
  edit.undo_position = 0;
}

// undo_position counts the snapshots up to and including the current state. At the limit the
// oldest is erased and the position moves down with it.
void push_undo(edit_record& edit) {
  if (int32_t(edit.snapshots.size()) >= edit_undo_limit) {
    edit.snapshots.erase(edit.snapshots.begin());
    edit.undo_position = std::max(edit.undo_position - 1, 0);
  }
  // Drops the steps that redo could still reach: after two undos from 5 snapshots the position is
  // 3, so the last two go and the new state becomes the fourth.
  edit.snapshots.resize(size_t(edit.undo_position));
  edit.snapshots.push_back({edit.line, edit.first_visible});
  ++edit.undo_position;
  const size_t n = edit.snapshots.size();
  if (n >= 2 && same_state(edit.snapshots[n - 1], edit.snapshots[n - 2])) {
    edit.snapshots.pop_back();
    --edit.undo_position;
  }
}

// The first snapshot has nothing before it, so position 1 stops here. From position 3 the position
// becomes 2 and index 1 is restored; a redo then returns to 3 and index 2.
void undo_edit(edit_record& edit) {
  if (!edit.line.editable || edit.undo_position <= 1) return;
  --edit.undo_position;
  restore(edit, edit.snapshots[size_t(edit.undo_position - 1)]);
}

void redo_edit(edit_record& edit) {
  if (!edit.line.editable || edit.undo_position >= int32_t(edit.snapshots.size())) return;
  ++edit.undo_position;
  restore(edit, edit.snapshots[size_t(edit.undo_position - 1)]);
}

int32_t edit_text_width(const control_record& control) {
  if (checked_kind(control) == kind_combo) return control.x_size - combo_of(control).list.arrow_box_width;
  return control.x_size;
}

bool scroll_cursor_into_view(control_record& control) {
  edit_record& edit = edit_of(control);
  const int32_t before = edit.first_visible;
  const int32_t cursor = edit.line.cursor;
  // Leaves one character visible to the left of the cursor, except at the start of the line.
  if (edit.first_visible >= cursor) {
    edit.first_visible = std::max(cursor - 1, 0);
  } else {
    const font& f = control_font(control);
    const int32_t limit = edit_text_width(control) - 2 * gui_scale_factor;
    // Example: with characters 8 pixels wide, a limit of 98 and the cursor at 20, 13 characters
    // take 104 pixels and 12 take 96, so first_visible stops at 8. The test against the cursor
    // ends the loop when a single character is too wide.
    while (edit.first_visible < cursor && text_width(f, text_span(edit.line, edit.first_visible, cursor)) >= limit)
      ++edit.first_visible;
  }
  if (edit.first_visible == before) return false;
  redraw(control);
  return true;
}

// A click goes to the nearer side of a character. With 8-pixel characters the first covers 2 to 10
// with its middle at 6: x 5 gives first_visible, x 6 the position after it. The result can lie
// past the used text, up to the capacity.
int32_t edit_position_at(const control_record& control, int32_t x) {
  const edit_record& edit = edit_of(control);
  const font& f = control_font(control);
  int32_t left = 2;
  int32_t i = edit.first_visible;
  for (; i < edit.line.capacity(); ++i) {
    const char16_t c = char_at(edit.line, i);
    const int32_t right = left + text_width(f, std::u16string_view(&c, 1));
    if ((left + right) / 2 > x) break;
    left = right;
  }
  return i;
}

bool edit_key(dialog_record& dialog, control_record& control, uint32_t key, bool shift) {
  (void)dialog;
  edit_record& edit = edit_of(control);
  // The first key saves the untouched state, or undo would have nothing to go back to after the
  // first change.
  if (edit.snapshots.empty()) push_undo(edit);
  edit.line.changed = 0;
  const uint32_t looked_up = key & ~key_bit_shift;
  // This must run before the key moves the cursor, because the anchor is taken from the old
  // position.
  if (is_selection_rule_key(looked_up, edit)) selection_rule(edit, shift);
  const bool handled = apply_key(edit, looked_up, shift);
  if (edit.selecting) {
    // The cursor may be on either side of the anchor: anchor 5 and cursor 2 select 2 to 5.
    set_selection(edit.line, std::min(edit.anchor, edit.line.cursor), std::max(edit.anchor, edit.line.cursor));
  }
  if (handled) {
    // Scrolling comes before push_undo because a snapshot also keeps first_visible.
    scroll_cursor_into_view(control);
    // Ctrl+Y and Ctrl+Z are excluded: push_undo would cut off the steps that redo still needs.
    if (looked_up != 25 && looked_up != 26) push_undo(edit);
    redraw(control);
  }
  send_edit_changed(control);
  return handled;
}

void edit_mouse(dialog_record& dialog, control_record& control, int32_t x, edit_press press) {
  (void)dialog;
  edit_record& edit = edit_of(control);
  line_edit_record& line = edit.line;
  const int32_t position = edit_position_at(control, x);
  if (press == edit_press::double_click) {
    int32_t start = std::min(position, line.used), end = start;
    // Tests a character with its right and then its left neighbour, a zero standing in at the ends
    // of the text; either hit counts. If it holds for 3 to 6, a double click at 5 selects from 3
    // up to, not including, 7.
    auto word_at = [&](int32_t i) {
      return i >= 0 && i < line.used &&
             (is_word_char(line.buffer[size_t(i)], i + 1 < line.used ? line.buffer[size_t(i + 1)] : u'\0') ||
              is_word_char(line.buffer[size_t(i)], i > 0 ? line.buffer[size_t(i - 1)] : u'\0'));
    };
    while (word_at(start - 1)) --start;
    while (word_at(end)) ++end;
    edit.selecting = 1;
    edit.anchor = start;
    set_selection(line, start, end);
    line.cursor = end;
  } else if (press == edit_press::drag) {
    // A drag only stretches a selection that is already being made; the anchor stays and the
    // cursor follows the mouse.
    if (edit.selecting) {
      set_selection(line, std::min(edit.anchor, position), std::max(edit.anchor, position));
      line.cursor = position;
    }
  } else {
    // A left or right press drops the old selection and sets the anchor from which later drags
    // stretch.
    line.cursor = position;
    edit.selecting = 1;
    edit.anchor = position;
    set_selection(line, position, position);
  }
  scroll_cursor_into_view(control);
  redraw(control);
  send_edit_changed(control);
}

}  // namespace tavrin
