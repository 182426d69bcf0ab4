/*
 * Lets a dialog's handler change its own dialog while one of its messages runs. The setters find
 * the record through the current dialog, convert lengths to pixels and colours to 24 bits, and
 * store the result there; those that alter the visible frame then invalidate the window so that
 * the next paint shows it. Position and size take a second route: while position_change is set
 * they edit that pending placement and leave the record's rectangle alone.
 */
#include "gui/dialog_setters.h"

#include "gui/dialog_events.h"
#include "gui/dialogs.h"
#include "gui/gui_scale.h"

namespace tavrin {

namespace {

void redraw(dialog_record& dialog) {
  window_system* system = dialog_window_system();
  if (system && dialog.window) system->invalidate(dialog.window);
}

font_record stored_font(const font_record& font) {
  font_record stored = font;
  // Works on a copy, so the caller's font keeps its unscaled height; the forced zero ends a name
  // that fills the array without a terminator.
  stored.name[31] = 0;
  stored.height = gui_scale(font.height);
  stored.color &= 0xFFFFFF;
  return stored;
}

}  // namespace

void redraw_dialog() {
  dialog_record* dialog = current_dialog();
  if (dialog) redraw(*dialog);
}

void set_dialog_position(int32_t x, int32_t y) {
  dialog_record& dialog = require_current_dialog();
  const int32_t px = gui_scale(x), py = gui_scale(y);
  // The system is already asking where the window should go, so the answer is written into its
  // placement; moving the window from here would start a second change inside the first.
  if (position_change) {
    position_change->x = px;
    position_change->y = py;
    return;
  }
  const int32_t w = dialog.rect.width(), h = dialog.rect.height();
  // The rectangle is stored before the system call, so a message handled during that call already
  // sees the new place. Width and height are carried over: left 10, width 300 and a new px of 50
  // give right 350.
  dialog.rect = {px, py, px + w, py + h};
  window_system* system = dialog_window_system();
  if (system && dialog.window)
    system->set_window_pos(dialog.window, px, py, w, h, placement_no_size | placement_no_z_order | placement_no_activate);
}

void set_dialog_size(int32_t x_size, int32_t y_size) {
  dialog_record& dialog = require_current_dialog();
  const int32_t w = gui_scale(x_size), h = gui_scale(y_size);
  if (position_change) {
    position_change->width = w;
    position_change->height = h;
  } else {
    dialog.rect.right = dialog.rect.left + w;
    dialog.rect.bottom = dialog.rect.top + h;
    window_system* system = dialog_window_system();
    if (system && dialog.window)
      system->set_window_pos(dialog.window, dialog.rect.left, dialog.rect.top, w, h,
                             placement_no_move | placement_no_z_order | placement_no_activate);
  }
  // Reached on both paths, unlike in set_dialog_position, because a new size changes what has to
  // be painted even while the change is still in progress.
  redraw(dialog);
}

void set_border_width(int32_t width) {
  dialog_record& dialog = require_current_dialog();
  dialog.border_width = gui_scale(width);
  redraw(dialog);
}

void set_title_height(int32_t height) {
  dialog_record& dialog = require_current_dialog();
  dialog.title_height = gui_scale(height);
  redraw(dialog);
}

void set_dialog_colors(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, uint32_t c5) {
  dialog_record& dialog = require_current_dialog();
  const uint32_t colors[6] = {c0, c1, c2, c3, c4, c5};
  // The top byte is dropped, so 0xFF123456 is stored as 0x123456. No redraw is requested here; a
  // handler that wants the colours shown at once calls redraw_dialog.
  for (int i = 0; i < 6; ++i) dialog.control_colors[i] = colors[i] & 0xFFFFFF;
}

void set_background_color(uint32_t color) {
  dialog_record& dialog = require_current_dialog();
  dialog.background_color = color & 0xFFFFFF;
  redraw(dialog);
}

void set_default_font(const font_record& font) {
  dialog_record& dialog = require_current_dialog();
  // Checked in dialog units, before stored_font scales the height.
  if (font.height < 1) gui_fatal_error("default_font.height must be >= 1");
  dialog.default_font = stored_font(font);
}

void set_title(std::string_view text) {
  dialog_record& dialog = require_current_dialog();
  dialog.title.clear();
  // Each byte becomes one UTF-16 unit. The step through uint8_t keeps bytes above 0x7F from
  // sign-extending where char is signed: 0xE9 gives 0x00E9, not 0xFFE9.
  for (char ch : text) dialog.title.push_back(char16_t(uint8_t(ch)));
  redraw(dialog);
}

void set_title_w(std::u16string_view text) {
  dialog_record& dialog = require_current_dialog();
  dialog.title.assign(text);
  redraw(dialog);
}

void set_title_color(uint32_t color) {
  dialog_record& dialog = require_current_dialog();
  dialog.frame_colors[2] = color & 0xFFFFFF;
  redraw(dialog);
}

void set_title_font(const font_record& font) {
  dialog_record& dialog = require_current_dialog();
  dialog.title_font = stored_font(font);
  redraw(dialog);
}

void set_resize_border(int32_t width) {
  dialog_record& dialog = require_current_dialog();
  dialog.resize_border = gui_scale(width);
  redraw(dialog);
}

void set_transparency(int32_t active, int32_t inactive) {
  dialog_record& dialog = require_current_dialog();
  dialog.alpha_active = active;
  dialog.alpha_inactive = inactive;
  redraw(dialog);
}

void set_forward_input(uint8_t flag) { require_current_dialog().forward_input = flag; }

void set_close_box(uint8_t flag) {
  dialog_record& dialog = require_current_dialog();
  dialog.close_box = flag;
  redraw(dialog);
}

void set_timer(uint32_t milliseconds) {
  dialog_record* dialog = current_dialog();
  window_system* system = dialog_window_system();
  // The id is the same on each call, so a new call restarts the running timer instead of adding
  // one.
  if (dialog && system && dialog->window) system->set_timer(dialog->window, dialog_timer_id, milliseconds, true);
}

}  // namespace tavrin
