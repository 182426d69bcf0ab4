/*
 * Turns the window messages of a dialog into changes of its control records and into events for
 * its handler. Mouse messages are matched to a control by its rectangle; a left press is
 * remembered in last_pressed_control, which later moves and the release consult. Keys go to the
 * focused control first, and what it leaves may press a button, change a check or move the focus.
 * Changed controls are merely invalidated, and dialog_paint draws them later. Control events go to
 * the current dialog, so the dialog whose message is handled must be the current one.
 */
#include "gui/dialog_events.h"

#include <algorithm>

#include "gui/combo_control.h"
#include "gui/control_paint.h"
#include "gui/edit_control.h"
#include "gui/editbox_keys.h"
#include "gui/editbox_mouse.h"
#include "gui/list_control.h"
#include "gui/scroll_control.h"
#include "gui/dialogs.h"
#include "gui/gui_hooks.h"
#include "gui/gui_scale.h"
#include "gui/simple_controls.h"
#include "winsys/key_code.h"

namespace tavrin {

// Points at the placement being decided while dialog_position_changing runs the handler, and is
// put back to its earlier value afterwards.
window_placement* position_change = nullptr;
// Set by a left press and kept after the release, because left_release compares it with the
// control under a drop. dialog_forget clears it before the record goes away.
control_record* last_pressed_control = nullptr;

namespace {

// Set by dialog_device_change and used up by dialog_position_changing.
uint32_t device_change_deadline = 0;  // 0: none

// A code without key_bit_key is a character. The space bar therefore arrives as the character 0x20
// when pressed, but as a key code with key_bit_up when released.
constexpr uint32_t key_space_char = 0x20;
constexpr uint32_t key_space_release = key_bit_key + key_bit_up + 0x20;
constexpr uint32_t key_escape_char = 27;
constexpr uint32_t key_tab = key_bit_key + 0x09;
constexpr uint32_t key_enter = key_bit_key + 0x0D;
constexpr uint32_t key_left = key_bit_key + 0x25;
constexpr uint32_t key_up = key_bit_key + 0x26;
constexpr uint32_t key_right = key_bit_key + 0x27;
constexpr uint32_t key_down = key_bit_key + 0x28;

// The hooks are optional: without them no drag is ever active or moved.
bool item_drag_active() { return gui_hooks().item_drag_active && gui_hooks().item_drag_active(); }
bool item_drag_moved() { return gui_hooks().item_drag_moved && gui_hooks().item_drag_moved(); }
// Callers that end a drag pass the current moved flag back, so just the active flag changes.
void set_item_drag(bool active, bool moved) {
  if (gui_hooks().set_item_drag) gui_hooks().set_item_drag(active, moved);
}
void update_cursor_now() {
  if (gui_hooks().update_cursor) gui_hooks().update_cursor();
}

bool is_forwarded_key(uint32_t key) {
  const uint32_t base = key_code_base(key);
  // Escape is compared as a whole code because it is a character; the ranges below use the base
  // code, so modifiers do not matter to them.
  if (key == key_escape_char) return true;
  if (base >= key_bit_key + 0x70 && base <= key_bit_key + 0x87) return true;  // F1..F24
  return base >= key_bit_key + 0x10 && base <= key_bit_key + 0x12;            // Shift, Ctrl, Alt
}

// Control-relative pixels of a window point, in dialog units.
void control_relative(const dialog_record& dialog, const control_record& control, int32_t x, int32_t y,
                      dialog_event& event) {
  // A pointer at window x 33 over a control whose left edge is 13 gives 20 pixels, which are then
  // converted to dialog units.
  rect r = control_window_rect(dialog, control);
  event.data[3] = gui_unscale(x - r.left);
  event.data[4] = gui_unscale(y - r.top);
}

void send_window_control_event(dialog_record& dialog, int32_t code, const control_record& control, int32_t x,
                               int32_t y) {
  dialog_event event;
  control_relative(dialog, control, x, y, event);
  send_control_event(code, event, kind_window, control);
}

uint8_t held_modifiers() {
  window_system* system = dialog_window_system();
  return system ? system->modifiers() : 0;
}

// A combo's drop-down closes when the focus leaves it.
void close_drop_down(control_record* control) {
  // Null and other kinds are accepted, so callers can pass dialog.focused as it is.
  if (control && checked_kind(*control) == kind_combo) set_combo_open(*control, false);
}

// A press elsewhere: the focused edit or combo drops its selection and an
// open drop-down closes.
void leave_text_control(control_record* control) {
  if (!control) return;
  const int32_t kind = checked_kind(*control);
  if (kind != kind_edit && kind != kind_combo) return;
  close_drop_down(control);
  edit_record& edit = edit_of(*control);
  // Without a selection nothing changes on screen, so no repaint is requested here.
  if (edit.selecting) {
    clear_selection(edit.line);
    edit.selecting = 0;
    invalidate_control(kind, *control);
  }
}

// The line of a list under a control-relative y: at least 1, the item
// count + 1 below the last item.
int32_t list_line_at(const control_record& control, int32_t y) {
  const list_record& list = list_of(control);
  const int32_t line = std::max((y - 2) / std::max(list.line_height, 1) + list.first_visible, 1);
  return std::min(line, list.items.count() + 1);
}

// The line under a control-relative point inside a list's rows, 0 when no
// item is there.
int32_t list_item_at(const control_record& control, int32_t x, int32_t y) {
  const list_record& list = list_of(control);
  // Leaves out the 2-pixel frame and the arrow box: in a list 100 wide with a box of 16, x from 2
  // to 81 counts as a row.
  if (x < 2 || x >= control.x_size - 2 - list.arrow_box_width || y < 2 || y >= control.y_size - 2) return 0;
  const int32_t line = (y - 2) / std::max(list.line_height, 1) + list.first_visible;
  return line <= list.items.count() ? line : 0;
}

bool is_list_kind(int32_t kind) { return kind == kind_listbox || kind == kind_tree; }

// The pointer over an open drop-down's rows picks the item under it.
void hover_drop_down(dialog_record& dialog, control_record& control, int32_t x, int32_t y) {
  const rect drop = combo_drop_rect(dialog, control);
  list_record& list = list_of(control);
  // The bar takes width from the rows when it is shown; otherwise they reach the frame.
  const int32_t bar = list_shows_scroll_bar(control) ? list.arrow_box_width : 0;
  if (x < drop.left + 2 || x >= drop.right - 2 - bar || y < drop.top + 2 || y >= drop.bottom - 2) return;
  const int32_t line = (y - drop.top - 2) / std::max(list.line_height, 1) + list.first_visible;
  // Staying on the same item returns early, so small pointer moves do not repaint the combo.
  if (line > list.items.count() || line == list.cursor_item) return;
  list.cursor_item = line;
  list.chosen_item = line;
  invalidate_control(kind_combo, control);
}

bool is_open_combo(const control_record* control) {
  // The kind test must come before combo_of, which needs a combo record.
  return control && checked_kind(*control) == kind_combo && combo_of(*control).open;
}

bool in_rect(const rect& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Keys of the focused text, list and scroll kinds: true when handled.
bool control_key(dialog_record& dialog, control_record& control, uint32_t key) {
  const uint8_t modifiers = held_modifiers();
  // A key code carries Shift in its own bits. A character does not, so for it the state of the
  // keyboard is asked.
  const bool shift = (key >= key_bit_key) ? (key & key_bit_shift) != 0 : (modifiers & modifier_shift) != 0;
  switch (checked_kind(control)) {
    case kind_edit:
      return edit_key(dialog, control, key, shift);
    case kind_editbox:
      return editbox_key(dialog, control, key, shift);
    case kind_combo:
      return combo_key(dialog, control, key, shift, modifiers);
    case kind_listbox:
    case kind_tree:
      return list_key(control, key, modifiers);
    case kind_scroll:
      return scroll_key(control, key);
    default:
      // Checkboxes, radiobuttons, buttons and window controls end here; dialog_key then handles
      // the space bar and the focus keys for them.
      return false;
  }
}

void send_focus_event_for(const control_record& control) {
  // Used when a mouse press moves the focus, so no key is put in data[0], unlike in
  // focus_changed_event.
  dialog_event event;
  send_control_event(dialog_event_focus, event, checked_kind(control), control);
}

void toggle_checkbox(dialog_record& dialog, control_record& control) {
  // A checkbox that is not editable ignores the click and sends no event. Otherwise the new state
  // is stored before the event, so the handler reads the changed value.
  if (!control.editable) return;
  control.checked = control.checked ? 0 : 1;
  redraw_control(dialog, control);
  dialog_event event;
  send_control_event(dialog_event_checkbox, event, kind_checkbox, control);
}

void focus_keys(dialog_record& dialog, uint32_t key) {
  bool forward;
  switch (key) {
    case key_tab:
    case key_enter:
    // Enter goes forward with Shift or Ctrl as well; for Tab, Shift reverses the direction.
    case key_enter + key_bit_shift:
    case key_enter + key_bit_ctrl:
    case key_right:
    case key_down:
      forward = true;
      break;
    case key_tab + key_bit_shift:
    case key_left:
    case key_up:
      forward = false;
      break;
    default:
      return;
  }
  move_focus(dialog, forward);
  // Plain Enter is reported as the character code 13, the other keys as their full key code with
  // modifier bits. The event is sent even when the focus found no other control.
  focus_changed_event(dialog, key == key_enter ? 13 : int32_t(key));
}

// The left release: a drop, the focused button or window control, the close box.
void left_release(dialog_record& dialog, control_record* control, int32_t x, int32_t y, bool pointer_left) {
  // When the pointer has left the window, the control is null and pointer_left is true: no drop,
  // no click and no closing follow, but a pressed button still pops up.
  if (control && item_drag_active()) {
    const int32_t kind = checked_kind(*control);
    if (kind == kind_text || kind == kind_edit || kind == kind_window) {
      dialog_event event;
      send_control_event(dialog_event_drop, event, kind, *control);
    } else if (is_list_kind(kind)) {
      const rect r = control_window_rect(dialog, *control);
      const bool inside = x >= r.left + 2 && x < r.right - 2 && y >= r.top + 2 && y < r.bottom - 2;
      const int32_t line = list_line_at(*control, y - r.top);
      const list_record& list = list_of(*control);
      const bool own_item = control == last_pressed_control && line <= list.items.count() &&
                            (list.multiselection ? item_mark(list.items.at(line)) != 0 : line == list.chosen_item);
      if (inside && !(held_modifiers() & modifier_ctrl) && !own_item) {
        dialog_event event;
        event.data[2] = line;
        send_control_event(dialog_event_list_drop, event, kind, *control);
      }
    }
  }
  if (control_record* focused = dialog.focused) {
    const int32_t kind = checked_kind(*focused);
    // The pressed flag ties the release to an earlier press, and it is cleared and redrawn before
    // the handler runs.
    if (kind == kind_button && focused->pressed) {
      focused->pressed = 0;
      redraw_control(dialog, *focused);
      if (!pointer_left) {
        dialog_event event;
        send_control_event(dialog_event_button, event, kind, *focused);
      }
    } else if (kind == kind_window) {
      dialog_event event;
      const rect r = control_window_rect(dialog, *focused);
      // A focused window control hears of each release. Outside its rectangle both coordinates are
      // pointer_outside, so the handler can tell that the drag ended elsewhere.
      if (!pointer_left && x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
        control_relative(dialog, *focused, x, y, event);
      } else {
        event.data[3] = event.data[4] = pointer_outside;
      }
      send_control_event(dialog_event_window_left_up, event, kind, *focused);
    }
  }
  if (pointer_left || control || !dialog.close_box) return;
  // y relative to the control area, so the title strip is negative: with border 3 and title 20, y
  // = 10 gives -13, and y from 3 to 22 counts as the title.
  const int32_t ry = y - dialog.border_width - dialog.title_height;
  if (ry >= -dialog.title_height && ry < 0) close_dialog(dialog.id);
}

}  // namespace

// The common way out for dialog and control events: it stamps the dialog's id, and a dialog
// without a handler drops the event.
void call_handler(dialog_record& dialog, dialog_event& event) {
  event.dialog_id = dialog.id;
  if (dialog.handler) dialog.handler(&event);
}

void send_dialog_event(dialog_record& dialog, int32_t code) {
  dialog_event event;
  event.code = code;
  call_handler(dialog, event);
}

void send_control_event(int32_t code, const dialog_event& event, int32_t kind, const control_record& control) {
  (void)kind;
  dialog_record& dialog = require_current_dialog();
  // The caller's event is const and carries just the data fields; code and control id are set in
  // the copy.
  dialog_event copy = event;
  copy.code = code;
  copy.control_id = control.id;
  call_handler(dialog, copy);
}

void invalidate_control(int32_t kind, const control_record& control) {
  (void)kind;
  // Without a current dialog this does nothing, whereas send_control_event requires one.
  if (dialog_record* dialog = current_dialog()) redraw_control(*dialog, control);
}

void redraw_control(dialog_record& dialog, const control_record& control) {
  window_system* system = dialog_window_system();
  if (!system || !dialog.window) return;
  rect r = control_window_rect(dialog, control);
  system->invalidate(dialog.window, {r.left, r.top, r.right, r.bottom});
  // The open drop-down lies outside the control's own rectangle and needs its own invalidation.
  // The kind_data test keeps combo_of away from a combo whose data is not set yet.
  if (checked_kind(control) == kind_combo && control.kind_data && combo_of(control).open) {
    r = combo_drop_rect(dialog, control);
    system->invalidate(dialog.window, {r.left, r.top, r.right, r.bottom});
  }
}

control_record* hit_test_control(const dialog_record& dialog, int32_t x, int32_t y) {
  control_record* hit = nullptr;
  for_each_control(dialog, [&](control_record& c) {
    if (c.hidden) return true;
    rect r = control_window_rect(dialog, c);
    // Left and top belong to the control, right and bottom do not, so two touching controls never
    // share a pixel. Text controls can be hit too; callers look at the kind.
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) hit = &c;
    return hit == nullptr;
  });
  return hit;
}

void move_focus(dialog_record& dialog, bool forward) {
  control_record* start = dialog.focused;
  if (!start) {
    if (!dialog.controls) return;
    // Chosen so that the first step lands on the first control either way: in a ring A, B, C,
    // forward starts at C and steps to A, backward starts at B and steps back to A.
    start = forward ? dialog.controls->prev : dialog.controls->next;
  }
  control_record* c = start;
  for (;;) {
    c = forward ? c->next : c->prev;
    // This test comes before the one for a full round, so the starting control is tried last and
    // may keep the focus.
    if (kind_is_interactive[checked_kind(*c)] && !c->hidden) {
      if (c != start) close_drop_down(start);
      dialog.focused = c;
      if (c != start) {
        redraw_control(dialog, *start);
        redraw_control(dialog, *c);
      }
      return;
    }
    // A full round without a visible interactive control leaves the focus unchanged.
    if (c == start) return;
  }
}

void focus_changed_event(dialog_record& dialog, int32_t key) {
  if (!dialog.focused) return;
  dialog_event event;
  event.data[0] = key;
  send_control_event(dialog_event_focus, event, checked_kind(*dialog.focused), *dialog.focused);
}

void dialog_key(dialog_record& dialog, uint32_t key) {
  control_record* focused = dialog.focused;
  // Releases never reach control_key or the focus keys; the one that counts is the space bar on a
  // focused button, which completes the press begun below.
  if (key & key_bit_up) {
    if (focused && checked_kind(*focused) == kind_button && key == key_space_release) {
      focused->pressed = 0;
      redraw_control(dialog, *focused);
      dialog_event event;
      send_control_event(dialog_event_button, event, kind_button, *focused);
    }
    return;
  }
  // The control has the first claim on a key, so an edit can take a space or an arrow before it is
  // read as a toggle or a focus move.
  bool handled = focused && control_key(dialog, *focused, key);
  if (!handled && focused && key == key_space_char) {
    switch (checked_kind(*focused)) {
      case kind_checkbox:
        handled = true;
        toggle_checkbox(dialog, *focused);
        break;
      case kind_radiobutton:
        handled = true;
        select_radiobutton(dialog, *focused);
        break;
      case kind_button:
        handled = true;
        // The press just shows the button down; its event waits for the release.
        focused->pressed = 1;
        redraw_control(dialog, *focused);
        break;
      default:
        break;
    }
  }
  if (!handled) focus_keys(dialog, key);
}

void set_drag_cursor_flag() {
  // Meant to be called while a drag-over event is handled: dialog_nc_hit_test withdraws the
  // permission at each hit test, so it has to be given again each time.
  if (gui_hooks().set_drop_allowed) gui_hooks().set_drop_allowed(true);
}

void dialog_activate(dialog_record& dialog, window_system& system, uint64_t wparam, int64_t lparam) {
  const bool active = (wparam & 0xFFFF) != 0;
  const window_handle other = window_handle(lparam);
  dialog_record* other_record = other ? dialog_record_of(other) : nullptr;
  int32_t other_id = 0;
  // data[7] names the other dialog only if it is owned by the main window and the handle is the
  // dialog's own window; otherwise the id stays 0.
  if (other_record && system.owner(other) == system.main_window() && other_record->window == other)
    other_id = other_record->id;
  dialog_event event;
  event.code = active ? dialog_event_activated : dialog_event_deactivated;
  event.data[7] = other_id;
  call_handler(dialog, event);
  // Switching between this program's dialogs and main window is not forwarded; the hook hears of
  // activation exchanged with any other window.
  if (other_id == 0 && other != system.main_window() && gui_hooks().forward_activation)
    gui_hooks().forward_activation(active ? 1 : 0);
}

void dialog_set_focus(dialog_record& dialog, window_system& system) {
  if (dialog.alpha_active != dialog.current_alpha) {
    // Clamped before the cast, since 256 would wrap to 0 and make the window invisible. The
    // unclamped value is remembered, so the comparison above holds next time.
    system.set_alpha(dialog.window, uint8_t(std::clamp(dialog.alpha_active, 0, 255)));
    dialog.current_alpha = dialog.alpha_active;
  }
  dialog.has_focus = 1;
  if (dialog.focused) redraw_control(dialog, *dialog.focused);
}

void dialog_kill_focus(dialog_record& dialog, window_system& system) {
  dialog.has_focus = 0;
  // Closing the drop-down comes before the redraw, and the control stays focused in the record, so
  // it is the active one again when the window regains the focus.
  close_drop_down(dialog.focused);
  destroy_dialog_caret(system);
  if (dialog.focused) redraw_control(dialog, *dialog.focused);
}

void dialog_paint(dialog_record& dialog, window_system& system) {
  window_rect update = system.begin_paint(dialog.window);
  bgra_surface* target = system.surface(dialog.window);
  if (target && !update.empty()) {
    surface canvas;
    canvas.width = target->width;
    canvas.height = target->height;
    // The pixels are swapped in and back rather than copied. Until the second swap the window's
    // own buffer is empty, so nothing may use it during the painting.
    canvas.pixels.swap(target->pixels);
    paint_dialog(dialog, canvas, {update.left, update.top, update.right, update.bottom});
    target->pixels.swap(canvas.pixels);
  }
  // Runs even when there was nothing to paint, so the caret still follows the focus.
  update_caret(dialog, system);
}

int64_t dialog_nc_hit_test(dialog_record& dialog, int64_t lparam) {
  const int32_t x = lparam_x(lparam), y = lparam_y(lparam);
  const window_rect& r = dialog.rect;
  const int32_t rb = dialog.resize_border, th = dialog.title_height;
  // Windows' hit codes are laid out so that a row plus a column gives the edge: hit_top + 1 is the
  // top left corner, hit_bottom + 2 the bottom right one, and 9 + 1 the left edge. A plain 9 means
  // the inside and is replaced below.
  int64_t code = y <= r.top + rb - 1 ? int64_t(hit_top) : y >= r.bottom - rb ? int64_t(hit_bottom) : int64_t(9);
  if (x <= r.left + rb - 1)
    code += 1;
  else if (x >= r.right - rb)
    code += 2;
  system_cursor cursor = system_cursor::arrow;
  // Withdrawn before the drag-over events are sent, so a drop is refused unless a handler allows
  // it again.
  if (gui_hooks().set_drop_allowed) gui_hooks().set_drop_allowed(false);
  if (code == 9) {
    const int32_t wx = x - r.left, wy = y - r.top;
    // The right end of the title strip counts as client area, so that a release there reaches
    // dialog_left_up and can close the dialog. With width 200, border 4 and title 20 it begins at
    // x = 176.
    if (wy < rb + th && wx >= r.width() - rb - th) {
      code = hit_client;
    } else {
      control_record* control = hit_test_control(dialog, wx, wy);
      if (!control || !kind_is_interactive[checked_kind(*control)]) {
        // Caption makes the system drag the window, so empty space and text controls act as
        // handles.
        code = hit_caption;
      } else {
        code = hit_client;
        const int32_t kind = checked_kind(*control);
        if (kind == kind_edit || kind == kind_editbox) cursor = system_cursor::ibeam;
        // The text part of an editable combo shows the text cursor, its arrow box the plain arrow.
        if (kind == kind_combo && edit_of(*control).line.editable &&
            wx < control_window_rect(dialog, *control).right - combo_of(*control).list.arrow_box_width)
          cursor = system_cursor::ibeam;
        if (item_drag_active() && item_drag_moved() && (kind == kind_window || kind == kind_edit)) {
          dialog_event event;
          send_control_event(dialog_event_drag_over, event, kind, *control);
        }
        if (item_drag_active() && item_drag_moved() && is_list_kind(kind)) {
          dialog_event event;
          send_control_event(dialog_event_list_drag_over, event, kind, *control);
        }
      }
    }
  }
  // Chosen last, after the drag-over handlers have had their chance to allow the drop.
  if (gui_hooks().choose_cursor) gui_hooks().choose_cursor(cursor);
  return code;
}

void dialog_position_changing(dialog_record& dialog, window_placement& placement) {
  window_placement requested = placement;
  // The current rectangle is put in as the answer, so a move or resize is refused unless the
  // handler changes the placement through position_change.
  placement.x = dialog.rect.left;
  placement.y = dialog.rect.top;
  placement.width = dialog.rect.width();
  placement.height = dialog.rect.height();
  if (device_change_deadline != 0) {
    // The unsigned difference stays right when the clock wraps. With the deadline at 100, time 40
    // leaves 60, while time 101 gives a huge number and so means expired.
    if (uint32_t(device_change_deadline - gui_now()) <= device_change_quiet_ms) {
      // The flags must go, or the system would ignore the position and size filled in above.
      placement.flags &= ~uint32_t(placement_no_move | placement_no_size);
      return;
    }
    device_change_deadline = 0;
  }
  if (requested.flags & placement_no_move) {
    // With the flag set the incoming coordinates mean nothing, so the event reports the present
    // ones.
    requested.x = dialog.rect.left;
    requested.y = dialog.rect.top;
  }
  if (requested.flags & placement_no_size) {
    requested.width = dialog.rect.width();
    requested.height = dialog.rect.height();
  }
  if (!suppress_position_events) {
    // Saved and restored so that a placement change nested inside the handler does not lose the
    // outer one.
    window_placement* saved = position_change;
    position_change = &placement;
    dialog_event event;
    event.code = dialog_event_move;
    event.data[3] = gui_unscale(requested.x);
    event.data[4] = gui_unscale(requested.y);
    call_handler(dialog, event);
    // The move event is sent in either case, the resize event only for a new size.
    if (requested.width != dialog.rect.width() || requested.height != dialog.rect.height()) {
      dialog_event resize;
      resize.code = dialog_event_resize;
      resize.data[5] = gui_unscale(requested.width);
      resize.data[6] = gui_unscale(requested.height);
      call_handler(dialog, resize);
    }
    position_change = saved;
  }
  // Taken from the placement, not from the request, so the record holds what the handler settled
  // on.
  dialog.rect = {placement.x, placement.y, placement.x + placement.width, placement.y + placement.height};
  placement.flags &= ~uint32_t(placement_no_move | placement_no_size);
}

void dialog_keys(dialog_record& dialog, window_system& system, uint32_t message, uint64_t wparam, int64_t lparam) {
  const uint32_t key = key_code_of(message, wparam, system.modifiers());
  // An lparam of 0x001E0002 means scan code 0x1E repeated twice, and the key is then handled two
  // times in a row.
  const uint32_t repeat = uint32_t(lparam) & 0x7FFF;
  const uint32_t scan = uint32_t(lparam >> 16) & 0xFF;
  for (uint32_t i = 0; i < repeat; ++i) {
    if (dialog.forward_input || is_forwarded_key(key)) {
      if (gui_hooks().forward_key) gui_hooks().forward_key(key, scan);
    } else {
      dialog_key(dialog, key);
    }
  }
}

void dialog_timer(dialog_record& dialog, window_system& system, uint64_t timer) {
  // Stopped before the event, so each timer fires once and the handler can start a new one that
  // survives.
  system.kill_timer(dialog.window, timer);
  send_dialog_event(dialog, dialog_event_timer);
}

void dialog_mouse_move(dialog_record& dialog, window_system& system, uint64_t wparam, int64_t lparam) {
  if (gui_hooks().middle_button) gui_hooks().middle_button((wparam & mouse_key_middle) != 0);
  // Leave tracking lasts for one leave, so it is requested once per visit; dialog_mouse_leave
  // resets the flag.
  if (!dialog.mouse_tracked) {
    dialog.mouse_tracked = 1;
    system.track_mouse_leave(dialog.window);
  }
  const bool left = (wparam & mouse_key_left) != 0;
  if (!left) {
    // A move without the left button ends a drag whose release this window did not see.
    set_item_drag(false, item_drag_moved());
    update_cursor_now();
  }
  const int32_t x = lparam_x(lparam), y = lparam_y(lparam);
  // Windows also sends moves when the pointer stands still. They must not count as dragging, but
  // the button state above is still brought up to date.
  if (x == dialog.last_mouse_x && y == dialog.last_mouse_y) return;
  dialog.last_mouse_x = int16_t(x);
  dialog.last_mouse_y = int16_t(y);
  // The pressed control gets the drag wherever the pointer is, so the relative coordinates may be
  // negative or beyond its size. If the focus has moved on since the press, the drag is ignored.
  if (left && last_pressed_control && last_pressed_control == dialog.focused) {
    control_record& pressed = *last_pressed_control;
    const rect r = control_window_rect(dialog, pressed);
    switch (checked_kind(pressed)) {
      case kind_edit:
      case kind_combo:
        // With the drop-down open the press belongs to the list, so it must not select text.
        if (!is_open_combo(&pressed)) edit_mouse(dialog, pressed, x - r.left, edit_press::drag);
        break;
      case kind_editbox:
        editbox_mouse(dialog, pressed, x - r.left, y - r.top, editbox_press::drag);
        break;
      case kind_listbox:
      case kind_tree:
        list_drag(pressed, y - r.top);
        break;
      case kind_scroll:
        scroll_drag(pressed, x - r.left, y - r.top);
        break;
      default:
        break;
    }
  }
  if (!left && is_open_combo(dialog.focused)) hover_drop_down(dialog, *dialog.focused, x, y);
  control_record* control = hit_test_control(dialog, x, y);
  if (control && checked_kind(*control) == kind_window)
    send_window_control_event(dialog, left ? dialog_event_window_drag : dialog_event_window_move, *control, x, y);
  // Reached only when the position changed, so a click in place never becomes a moved drag, which
  // the drag-over events require.
  if (item_drag_active()) set_item_drag(true, true);
  update_cursor_now();
}

void dialog_left_down(dialog_record& dialog, window_system& system, int64_t lparam, bool double_click) {
  const int32_t x = lparam_x(lparam), y = lparam_y(lparam);
  // Captured so that drags and the release arrive even from outside the window; dialog_left_up
  // lets go again.
  system.set_capture(dialog.window);
  // Tested before the controls because the open list covers those beneath it, and hit_test_control
  // does not know its rectangle.
  if (is_open_combo(dialog.focused) && in_rect(combo_drop_rect(dialog, *dialog.focused), x, y)) {
    last_pressed_control = dialog.focused;
    combo_press(dialog, *dialog.focused, x, y, double_click, held_modifiers());
    return;
  }
  control_record* control = hit_test_control(dialog, x, y);
  // Must happen while dialog.focused is still the old control, whose selection and drop-down are
  // dropped here.
  if (dialog.focused != control) leave_text_control(dialog.focused);
  if (dialog.focused && dialog.focused != control) redraw_control(dialog, *dialog.focused);
  if (!control) return;
  const int32_t kind = checked_kind(*control);
  // A press on a text control leaves the focus where it was. The focus is stored before the event,
  // so the handler already sees the new one.
  if (kind_is_interactive[kind] && dialog.focused != control) {
    dialog.focused = control;
    send_focus_event_for(*control);
  }
  switch (kind) {
    case kind_window:
      send_window_control_event(dialog, dialog_event_window_left_down, *control, x, y);
      break;
    case kind_checkbox:
      toggle_checkbox(dialog, *control);
      break;
    case kind_radiobutton:
      select_radiobutton(dialog, *control);
      break;
    case kind_button:
      control->pressed = 1;
      redraw_control(dialog, *control);
      break;
    case kind_edit:
      edit_mouse(dialog, *control, x - control_window_rect(dialog, *control).left,
                 double_click ? edit_press::double_click : edit_press::left);
      break;
    case kind_combo:
      combo_press(dialog, *control, x, y, double_click, held_modifiers());
      break;
    case kind_editbox: {
      const rect r = control_window_rect(dialog, *control);
      // A double click wins over a held Shift.
      const editbox_press press = double_click                          ? editbox_press::double_click
                                  : (held_modifiers() & modifier_shift) ? editbox_press::shift_left
                                                                        : editbox_press::left;
      editbox_mouse(dialog, *control, x - r.left, y - r.top, press);
      break;
    }
    case kind_listbox:
    case kind_tree: {
      const rect r = control_window_rect(dialog, *control);
      list_press(*control, {1, x - r.left, y - r.top, held_modifiers()});
      break;
    }
    case kind_scroll: {
      const rect r = control_window_rect(dialog, *control);
      scroll_press(*control, x - r.left, y - r.top);
      break;
    }
    default:
      break;
  }
  last_pressed_control = control;
}

void dialog_left_up(dialog_record& dialog, window_system& system, int64_t lparam) {
  const int32_t x = lparam_x(lparam), y = lparam_y(lparam);
  // The drop is sent from here, so the drag may be ended only afterwards.
  left_release(dialog, hit_test_control(dialog, x, y), x, y, false);
  if (control_record* focused = dialog.focused) {
    const int32_t kind = checked_kind(*focused);
    if (kind == kind_listbox || kind == kind_tree) list_release(*focused);
    if (kind == kind_scroll) scroll_release(*focused);
  }
  // Checked because a handler may have passed the capture to another window, which must keep it.
  if (system.capture() == dialog.window) system.release_capture();
  set_item_drag(false, item_drag_moved());
  update_cursor_now();
}

void dialog_nc_left_down(dialog_record& dialog) {
  // A press on the frame or caption drops the selection and closes the list, but the control keeps
  // the focus.
  leave_text_control(dialog.focused);
  if (dialog.focused) redraw_control(dialog, *dialog.focused);
}

void dialog_nc_left_up() {
  // A drag released over the caption ends without a drop event.
  set_item_drag(false, item_drag_moved());
  update_cursor_now();
}

void dialog_right_down(dialog_record& dialog, int64_t lparam) {
  const int32_t x = lparam_x(lparam), y = lparam_y(lparam);
  control_record* control = hit_test_control(dialog, x, y);
  if (!control) return;
  const int32_t kind = checked_kind(*control);
  // Kept because the focus may change below, while the old control still needs its drop-down
  // closed and a repaint.
  control_record* before = dialog.focused;
  if (kind_is_interactive[kind] && dialog.focused != control) {
    dialog.focused = control;
    send_focus_event_for(*control);
  }
  if (kind == kind_checkbox || kind == kind_radiobutton || kind == kind_button) redraw_control(dialog, *control);
  if (is_list_kind(kind)) {
    const rect r = control_window_rect(dialog, *control);
    // The first value tells the buttons apart: 2 here, 1 in dialog_left_down.
    list_press(*control, {2, x - r.left, y - r.top, held_modifiers()});
  }
  // Unlike a left press, a right press leaves the old control's text selection alone.
  if (before != control) close_drop_down(before);
  if (kind == kind_edit || (kind == kind_combo && x < control_window_rect(dialog, *control).right -
                                                        combo_of(*control).list.arrow_box_width))
    edit_mouse(dialog, *control, x - control_window_rect(dialog, *control).left, edit_press::right);
  if (kind == kind_window) send_window_control_event(dialog, dialog_event_window_right_down, *control, x, y);
  if (before && before != dialog.focused) redraw_control(dialog, *before);
}

void dialog_right_up(dialog_record& dialog, int64_t lparam) {
  const int32_t x = lparam_x(lparam), y = lparam_y(lparam);
  control_record* control = hit_test_control(dialog, x, y);
  if (control && checked_kind(*control) == kind_window)
    send_window_control_event(dialog, dialog_event_window_right_up, *control, x, y);
  // The context event goes to the focused control, not to the one under the pointer.
  if (!dialog.focused) return;
  dialog_event event;
  if (is_list_kind(checked_kind(*dialog.focused))) {
    const rect r = control_window_rect(dialog, *dialog.focused);
    // The item is 0 when the pointer is over no item, so the handler can tell a click on empty
    // rows.
    event.data[2] = list_item_at(*dialog.focused, x - r.left, y - r.top);
  }
  // Measured from the window's corner, unlike the window control events, which count from the
  // control.
  event.data[3] = gui_unscale(x);
  event.data[4] = gui_unscale(y);
  send_control_event(dialog_event_context, event, checked_kind(*dialog.focused), *dialog.focused);
}

void dialog_wheel(dialog_record& dialog, uint64_t wparam) {
  // The high word is signed and one wheel notch is 120: 0xFF88 is -120 and gives -1 step, 240
  // gives 2, and less than a notch gives 0.
  const int32_t steps = int32_t(int16_t(uint16_t(wparam >> 16))) / 120;
  if (dialog.forward_input) {
    if (gui_hooks().forward_wheel) gui_hooks().forward_wheel(steps);
    return;
  }
  control_record* focused = dialog.focused;
  if (!focused) return;
  switch (checked_kind(*focused)) {
    case kind_listbox:
    case kind_tree:
      list_wheel(*focused, steps);
      break;
    case kind_combo:
      // A closed combo ignores the wheel, so its choice does not change by accident.
      if (combo_of(*focused).open) list_wheel(*focused, steps);
      break;
    case kind_scroll:
      scroll_wheel(*focused, steps);
      break;
    default:
      break;
  }
}

void dialog_device_change(uint64_t wparam) {
  if (wparam != device_nodes_changed) return;
  device_change_deadline = gui_now() + device_change_quiet_ms;
  // 0 means no deadline, so a sum that wraps to exactly 0 is moved on by one.
  if (device_change_deadline == 0) device_change_deadline = 1;
}

void dialog_mouse_leave(dialog_record& dialog) {
  dialog.mouse_tracked = 0;
  // Passing no control and an outside position pops up a pressed button and tells a focused window
  // control of the release, without a click.
  left_release(dialog, nullptr, pointer_outside, pointer_outside, true);
}

void dialog_forget(dialog_record& dialog) {
  if (!last_pressed_control) return;
  for_each_control(dialog, [&](control_record& c) {
    // The pointer is cleared only if it belongs to this dialog, so a press in another dialog is
    // kept. The walk reads the records, so this must run before release_controls frees them.
    if (&c == last_pressed_control) last_pressed_control = nullptr;
    return last_pressed_control != nullptr;
  });
}

}  // namespace tavrin
