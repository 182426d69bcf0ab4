/*
 * Builds and runs a control whose line edit, arrow box and drop-down list share one record.
 * create_combo works out the drop-down's place and height once; presses and keys then go to the
 * edit or the list, depending on where they fall and whether the drop-down is open.
 * combo_take_item carries the list's cursor item into the edit, changing the text before it sends
 * events. Opening and closing go through set_combo_open, which also asks for the repaint.
 */
#include "gui/combo_control.h"

#include <algorithm>

#include "foundation/program_error.h"
#include "gui/dialog_events.h"
#include "gui/dialogs.h"
#include "gui/gui_scale.h"
#include "winsys/key_code.h"

namespace tavrin {

namespace {

constexpr uint32_t vk_return = 0x0D, vk_prior = 0x21, vk_next = 0x22, vk_end = 0x23, vk_home = 0x24, vk_up = 0x26,
                   vk_down = 0x28;
constexpr uint32_t key_of(uint32_t vk) { return key_bit_key + vk; }

// The drop-down lies above or below the control's own rectangle, so invalidating the control alone
// would not repaint it. Does nothing without a current dialog, a window system or a window.
void invalidate_drop(const control_record& control) {
  dialog_record* dialog = current_dialog();
  window_system* system = dialog_window_system();
  if (!dialog || !system || !dialog->window) return;
  const rect r = combo_drop_rect(*dialog, control);
  system->invalidate(dialog->window, {r.left, r.top, r.right, r.bottom});
}

// Below key_bit_key a key is a character, and those from 0x20 to 0xFFFF go to the list. Above it
// only the keys listed here do; for the rest combo_key returns false while the list is open.
bool is_list_key(uint32_t key) {
  if (key < key_bit_key) return key >= 0x20 && key <= 0xFFFF;
  switch (key) {
    case key_of(vk_return):
    case key_of(vk_prior):
    case key_of(vk_next):
    case key_of(vk_up):
    case key_of(vk_down):
    case key_of(vk_home):
    case key_of(vk_end):
      return true;
    default:
      return false;
  }
}

}  // namespace

combo_record& combo_of(control_record& control) {
  // The cast below is valid only for a combo's record, so the kind and the record's presence are
  // checked first.
  if (checked_kind(control) != kind_combo || !control.kind_data) program_error("combo record of another kind");
  return static_cast<combo_record&>(*control.kind_data);
}

const combo_record& combo_of(const control_record& control) { return combo_of(const_cast<control_record&>(control)); }

void create_combo(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t arrow_box_width,
                  int32_t arrow_box_height, int32_t length, int32_t max_listbox_lines, int32_t id) {
  dialog_record& dialog = require_current_dialog();
  // Checked in the caller's unscaled units, as gui_scale is applied further down. An x_size of 100
  // allows widths from 4 to 95.
  if (arrow_box_width < 4 || arrow_box_width >= x_size - 4)
    gui_fatal_error("arrow_box_width (=%d) must be in range %d .. %d", arrow_box_width, 4, x_size - 5);
  if (arrow_box_height < 4 || arrow_box_height >= y_size - 4)
    gui_fatal_error("arrow_box_height (=%d) must be in range %d .. %d", arrow_box_height, 4, y_size - 5);
  if (length < 1 || length > edit_max_length) gui_fatal_error("'length' must be in 1 .. 512");
  if (max_listbox_lines < 1) gui_fatal_error("'max_listbox_lines' must be >= 1");
  auto control = new_control_record(kind_combo, x, y, x_size, y_size, id);
  const int32_t s = gui_scale_factor;
  // At least 1, because the line count below divides by it.
  const int32_t font_height = std::max(control->font.height, 1);
  const int32_t above = control->y;
  const int32_t below = control_area_height(dialog) - (control->y + control->y_size);
  // The 4 * s is height not given to lines; drop_height adds it back. At s = 1, with 200 pixels of
  // room and a font height of 16, (200 - 4) / 16 gives 12 lines; limited to 8, the drop-down is 4
  // + 8 * 16 = 132 pixels high.
  int32_t lines = (std::max(above, below) - 4 * s) / font_height;
  if (lines < 1) gui_fatal_error("no space for displaying combo's listbox");
  lines = std::min(lines, max_listbox_lines);
  auto combo = std::make_unique<combo_record>();
  combo->line = make_line_edit(length, dialog.insert_mode_default);
  combo->list.visible_lines = lines;
  combo->list.line_height = font_height;
  combo->list.max_text_length = length;
  combo->list.arrow_box_width = gui_scale(arrow_box_width);
  combo->list.arrow_box_height = gui_scale(arrow_box_height);
  combo->drop_height = 4 * s + lines * font_height;
  // The lines were fitted to the roomier side, so the drop-down has to go to that side. Equal room
  // puts it below.
  combo->drop_y = above > below ? control->y - combo->drop_height : control->y + control->y_size;
  // Read before std::move below leaves `combo` null.
  const int32_t min_x = combo->list.arrow_box_width + 4 * s, min_y = 4 * s + control->font.height;
  control->kind_data = std::move(combo);
  add_new_control(std::move(control), min_x, min_y);
}

rect combo_drop_rect(const dialog_record& dialog, const control_record& control) {
  const combo_record& combo = combo_of(control);
  const rect r = control_window_rect(dialog, control);
  // drop_y counts from the top of the control area; the border and title heights turn it into
  // window pixels.
  const int32_t top = combo.drop_y + dialog.border_width + dialog.title_height;
  return {r.left, top, r.right, top + combo.drop_height};
}

bool combo_opens_above(const control_record& control) { return combo_of(control).drop_y < control.y; }

// A call that changes nothing returns early and causes no repaint. The drop-down's area is
// invalidated in both directions: to show the list on opening, and to bring back what it covered
// on closing.
void set_combo_open(control_record& control, bool open) {
  combo_record& combo = combo_of(control);
  if (combo.open == uint8_t(open)) return;
  invalidate_drop(control);
  combo.open = open ? 1 : 0;
  invalidate_control(kind_combo, control);
}

void combo_take_item(control_record& control) {
  combo_record& combo = combo_of(control);
  const int32_t item = combo.list.cursor_item;
  if (item == 0) return;
  const std::u16string_view text = text_of_item(combo.list.items.at(item));
  // A text longer than the edit's buffer is cut to fit; `used` then tells how much of the buffer
  // is text.
  const size_t n = std::min(text.size(), combo.line.buffer.size());
  std::copy(text.begin(), text.begin() + std::ptrdiff_t(n), combo.line.buffer.begin());
  combo.line.used = int32_t(n);
  combo.line.cursor = int32_t(n);
  combo.line.changed = 1;
  clear_selection(combo.line);
  combo.selecting = 0;
  combo.first_visible = 0;
  combo.list.chosen_item = item;
  // By now the edit holds the new text. The choice is sent first, then the drop-down closes, and
  // the edit event comes last.
  dialog_event event;
  event.data[2] = item;
  send_control_event(dialog_event_list_choice, event, kind_combo, control);
  invalidate_control(kind_combo, control);
  set_combo_open(control, false);
  dialog_event changed;
  send_control_event(dialog_event_edit_input, changed, kind_combo, control);
}

void combo_press(dialog_record& dialog, control_record& control, int32_t x, int32_t y, bool double_click,
                 uint8_t modifiers) {
  combo_record& combo = combo_of(control);
  const rect r = control_window_rect(dialog, control);
  // Only y is tested, so the caller must pass a press that is on the combo or its drop-down. Left
  // of the arrow box the press closes the list and goes to the edit; on the box it toggles the
  // list.
  if (y >= r.top && y < r.bottom) {
    if (x < r.right - combo.list.arrow_box_width) {
      set_combo_open(control, false);
      edit_mouse(dialog, control, x - r.left, double_click ? edit_press::double_click : edit_press::left);
    } else {
      set_combo_open(control, !combo.open);
    }
    return;
  }
  if (!combo.open) return;
  const rect drop = combo_drop_rect(dialog, control);
  if (x >= drop.left && x < drop.right && y >= drop.top && y < drop.bottom)
    list_press(control, {1, x - drop.left, y - drop.top, modifiers});
  else
    set_combo_open(control, false);
}

// While open, the edit gets no keys at all. While closed, the edit is asked first, and only a page
// up or page down that it declines opens the list.
bool combo_key(dialog_record& dialog, control_record& control, uint32_t key, bool shift, uint8_t modifiers) {
  combo_record& combo = combo_of(control);
  if (combo.open) {
    if (!is_list_key(key)) return false;
    return list_key(control, key, modifiers);
  }
  const bool handled = edit_key(dialog, control, key, shift);
  if (!handled && (key == key_of(vk_prior) || key == key_of(vk_next))) {
    set_combo_open(control, true);
    return true;
  }
  return handled;
}

}  // namespace tavrin
