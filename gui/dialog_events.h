// gui/dialog_events.h: how a dialog window's messages become its handler's
// events. dialog_window_proc (dialogs.cpp) hands each message to one of the
// routines below: input is routed to the controls (hit test, capture,
// focus, keys), the frame decides what drags, sizes or closes the window,
// and position changes go through the handler, which writes back what it
// accepts with set_dialog_position / set_dialog_size while position_change
// is set. Input of the 3D view goes to the main window through gui_hooks.
//
// Window thread only; the current dialog is the one whose message runs.
#pragma once
#include <climits>
#include <cstdint>

#include "gui/controls.h"
#include "gui/dialog_record.h"
#include "winsys/window_system.h"

namespace tavrin {

constexpr uint64_t dialog_timer_id = 100;
constexpr uint32_t device_change_quiet_ms = 3000;
constexpr int32_t pointer_outside = INT32_MIN;

// The position change in progress (during events 2 and 3), or nullptr.
extern window_placement* position_change;
// The control of the last left press (nullptr when it is gone).
extern control_record* last_pressed_control;

// Sets dialog_id and calls the dialog's handler.
void call_handler(dialog_record& dialog, dialog_event& event);
void send_dialog_event(dialog_record& dialog, int32_t code);
// A copy of `event` with the code and the control's id, to the current dialog.
void send_control_event(int32_t code, const dialog_event& event, int32_t kind, const control_record& control);
// Invalidates the control's rectangle of the current dialog, without erasing.
void invalidate_control(int32_t kind, const control_record& control);
void redraw_control(dialog_record& dialog, const control_record& control);

// The first visible control at window pixel (x, y), or nullptr.
control_record* hit_test_control(const dialog_record& dialog, int32_t x, int32_t y);
// The Tab order: creation order, cyclic; no event.
void move_focus(dialog_record& dialog, bool forward);
// Event 4 for the focused control with data[0] = key; nothing without focus.
void focus_changed_event(dialog_record& dialog, int32_t key);
void dialog_key(dialog_record& dialog, uint32_t key);
// During the drag-over events 12 and 17: the handler accepts a drop there,
// and the drop cursor shows instead of the no-drop cursor.
void set_drag_cursor_flag();

// The message routines of dialog_window_proc.
void dialog_activate(dialog_record& dialog, window_system& system, uint64_t wparam, int64_t lparam);
void dialog_set_focus(dialog_record& dialog, window_system& system);
void dialog_kill_focus(dialog_record& dialog, window_system& system);
void dialog_paint(dialog_record& dialog, window_system& system);
int64_t dialog_nc_hit_test(dialog_record& dialog, int64_t lparam);
void dialog_position_changing(dialog_record& dialog, window_placement& placement);
void dialog_keys(dialog_record& dialog, window_system& system, uint32_t message, uint64_t wparam, int64_t lparam);
void dialog_timer(dialog_record& dialog, window_system& system, uint64_t timer);
void dialog_mouse_move(dialog_record& dialog, window_system& system, uint64_t wparam, int64_t lparam);
void dialog_left_down(dialog_record& dialog, window_system& system, int64_t lparam, bool double_click);
void dialog_left_up(dialog_record& dialog, window_system& system, int64_t lparam);
void dialog_nc_left_down(dialog_record& dialog);
void dialog_nc_left_up();
void dialog_right_down(dialog_record& dialog, int64_t lparam);
void dialog_right_up(dialog_record& dialog, int64_t lparam);
void dialog_wheel(dialog_record& dialog, uint64_t wparam);
void dialog_device_change(uint64_t wparam);
void dialog_mouse_leave(dialog_record& dialog);
// The window's last message: forget what points into the dialog.
void dialog_forget(dialog_record& dialog);

}  // namespace tavrin
