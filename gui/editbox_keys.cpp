/*
 * Turns key codes into cursor moves, edits, clipboard work and undo steps. editbox_key strips the
 * Shift bit and applies the selection rule, and apply_key then runs the action from its table.
 * Afterwards the selection is derived from the anchor and the new cursor, the view follows, and
 * the redraw flags are chosen by comparing with the state before the key. Codes below key_bit_key
 * are characters or control codes such as 3 for Ctrl+C; the others are a virtual key plus flag
 * bits.
 */
#include "gui/editbox_keys.h"

#include <algorithm>

#include "gui/clipboard.h"
#include "gui/dialog_events.h"
#include "gui/dialogs.h"
#include "gui/editbox.h"
#include "gui/editbox_editing.h"
#include "gui/editbox_lines.h"
#include "gui/editbox_undo.h"
#include "gui/editbox_view.h"
#include "winsys/key_code.h"

namespace tavrin {

namespace {

constexpr uint32_t vk_tab = 0x09, vk_enter = 0x0D, vk_page_up = 0x21, vk_page_down = 0x22, vk_end = 0x23,
                   vk_home = 0x24, vk_left = 0x25, vk_up = 0x26, vk_right = 0x27, vk_down = 0x28, vk_insert = 0x2D,
                   vk_delete = 0x2E;
constexpr uint32_t key_of(uint32_t vk) { return key_bit_key + vk; }
constexpr uint32_t ctrl_key_of(uint32_t vk) { return key_bit_key + key_bit_ctrl + vk; }

bool selection_shown(const editbox_record& box) { return box.selecting && has_text_selection(box.text); }

// Deleting the selection acts only while selecting; a cut copies it first.
// An editbox that is not editable only moves the cursor to the selection's
// start and keeps the selection (the anchor goes to its other end).
void delete_selected(editbox_record& box, bool cut) {
  if (!box.selecting) return;
  text_model& text = box.text;
  if (cut) {
    const std::u16string selected = selected_text(text);
    if (!selected.empty()) copy_text_to_clipboard(selected);
  }
  // Both values are read before delete_selection, which collapses the range once it has deleted
  // something.
  const text_position end = text.selection_end;
  const bool had_selection = has_text_selection(text);
  delete_selection(text);
  if (!text.editable) {
    // The cursor now stands at the start. With an anchor left at {1, 2} and the cursor moved there
    // from {3, 4}, update_selection would produce an empty range; with the anchor at {3, 4} the
    // range stays the same.
    if (had_selection) box.anchor = end;
    return;
  }
  clear_text_selection(text);
  box.selecting = 0;
}

void copy_selected(const editbox_record& box) {
  if (!box.selecting) return;
  const std::u16string selected = selected_text(box.text);
  // An empty selection leaves the clipboard as it was.
  if (!selected.empty()) copy_text_to_clipboard(selected);
}

void paste(editbox_record& box) {
  if (!box.text.editable) return;
  const std::optional<std::u16string> clip = read_clipboard_text();
  if (!clip) return;
  // insert_pieces has cleared the range, so selecting must end too, or update_selection would span
  // a new one from the old anchor. When the lines do not fit, nothing changes and the flag stays.
  if (insert_pieces(box.text, split_lines(*clip, box.text.max_line_length(), false))) box.selecting = 0;
}

int32_t page_lines(const control_record& control) {
  // Whole rows only: 200 pixels with a font height of 16 give 12. The minimum of 1 keeps the page
  // keys moving in a very low control.
  return std::max(control.y_size / editbox_font_height(control), 1);
}

// Keys that drop or start a selection before they move the cursor.
bool takes_shift_rule(uint32_t key, const editbox_record& box) {
  switch (key) {
    case key_of(vk_home):
    case key_of(vk_end):
    case key_of(vk_left):
    case key_of(vk_right):
    case key_of(vk_up):
    case key_of(vk_down):
    case ctrl_key_of(vk_home):
    case ctrl_key_of(vk_end):
    case ctrl_key_of(vk_left):
    case ctrl_key_of(vk_right):
    case key_of(vk_page_up):
    case key_of(vk_page_down):
    // Ctrl+A is listed so that an old selection is dropped before select_all starts its own.
    case 1:
      return true;
    case key_of(vk_delete):
    case 8:
      // With a selection showing, the rule must not run: it would drop the selection before
      // apply_key could delete it.
      return !selection_shown(box);
    default:
      return false;
  }
}

// The key table; `key` has no Shift bit. False: not handled.
bool apply_key(control_record& control, editbox_record& box, uint32_t key, bool shift) {
  text_model& text = box.text;
  // Codes below 0x20 are left to the switch, and the upper limit makes the cast to char16_t
  // lossless.
  if (key < key_bit_key && key >= 0x20 && key <= 0xFFFF) {
    delete_selected(box, false);
    on_current_line(text, [&](line_edit_record& l) { type_char(l, char16_t(key)); });
    return true;
  }
  switch (key) {
    case key_of(vk_insert):
      if (shift)
        paste(box);
      else if (text.insert_toggle_allowed)
        text.insert_mode = text.insert_mode ? 0 : 1;
      return true;
    case key_of(vk_home): move_home(text); return true;
    case key_of(vk_end): move_end(text); return true;
    case key_of(vk_left): move_left(text); return true;
    case key_of(vk_right): move_right(text); return true;
    case key_of(vk_up): move_up(text); return true;
    case key_of(vk_down): move_down(text); return true;
    case ctrl_key_of(vk_home): move_cursor_to(text, {1, 0}); return true;
    case ctrl_key_of(vk_end): move_cursor_to(text, {text.line_count, 0}); return true;
    case ctrl_key_of(vk_left): word_left_across(box, shift); return true;
    case ctrl_key_of(vk_right): word_right_across(box, shift); return true;
    case key_of(vk_page_up):
    case key_of(vk_page_down): {
      const int32_t n = key == key_of(vk_page_up) ? -page_lines(control) : page_lines(control);
      move_lines(text, n);
      box.first_line += n;
      return true;
    }
    case key_of(vk_tab):
      if (box.selecting)
        indent_selection(text, shift);
      else if (shift)
        smart_untab(text);
      else
        smart_tab(text);
      return true;
    case key_of(vk_delete):
      if (selection_shown(box))
        delete_selected(box, shift);
      else
        delete_or_join(text);
      return true;
    case 8:  // Backspace
      if (selection_shown(box))
        delete_selected(box, false);
      else
        backspace_or_join(text);
      return true;
    case key_of(vk_enter):
      delete_selected(box, false);
      new_line(text);
      return true;
    case 1:  // Ctrl+A
      select_all(box);
      return true;
    case 3:  // Ctrl+C
      copy_selected(box);
      return true;
    case 20:  // Ctrl+T
      delete_selected(box, false);
      delete_word_or_join(text);
      return true;
    case 22:  // Ctrl+V
      delete_selected(box, false);
      paste(box);
      return true;
    case 24:  // Ctrl+X
      delete_selected(box, true);
      return true;
    case 25:  // Ctrl+Y
      redo_editbox(box);
      return true;
    case 26:  // Ctrl+Z
      undo_editbox(box);
      return true;
    default:
      return false;
  }
}

}  // namespace

bool editbox_key(dialog_record& dialog, control_record& control, uint32_t key, bool shift) {
  (void)dialog;
  editbox_record& box = editbox_of(control);
  text_model& text = box.text;
  // Saves the state before the first key takes effect, so that undo has something to return to.
  if (box.snapshots.empty()) push_editbox_undo(box);
  const text_position before = cursor_position(text);
  const int32_t first_line = box.first_line, first_column = box.first_column;
  const uint32_t looked_up = key & ~key_bit_shift;
  if (takes_shift_rule(looked_up, box)) selection_rule(box, shift);
  // Every key that takes the Shift rule is also in the table, so a key refused here has left the
  // selection as it was.
  if (!apply_key(control, box, looked_up, shift)) return false;
  update_selection(box);
  follow_cursor(control);
  // A scrolled view or a change of line affects more than one row, while a move within the line
  // needs only that line redrawn.
  if (box.first_line != first_line || box.first_column != first_column || text.current_line != before.line)
    text.redraw_all = 1;
  else if (text.cursor_column != before.column)
    text.redraw_line = 1;
  // Undo and redo move within the history; adding a step for them would record a restored state as
  // a new one.
  if (looked_up != 25 && looked_up != 26) push_editbox_undo(box);
  invalidate_control(kind_editbox, control);
  dialog_event event;
  // The event carries the code as it came in, with its Shift bit.
  event.data[0] = int32_t(key);
  send_control_event(dialog_event_editbox_input, event, kind_editbox, control);
  return true;
}

void editbox_send_key(uint32_t key, int32_t id) {
  control_record& control = editbox_control(id);
  // Shift is read from the code only for real keys; a plain character code is passed on without
  // it.
  editbox_key(require_current_dialog(), control, key, key >= key_bit_key && (key & key_bit_shift) != 0);
}

}  // namespace tavrin
