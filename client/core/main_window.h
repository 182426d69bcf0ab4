// client/core/main_window.h: the client's one main window and its procedure.
//
// run_main_window makes the OS window (window_host, hidden), the window
// manager (winsys/) with the main window covering the OS window's client
// area, attaches the toolkit's dialogs (gui/dialogs.h), installs the modal
// message box (gui/message_box_window.h; not on the null host, where the
// messages stay on standard error), sends the start event and runs the
// message loop until the main window is destroyed.
// main_window_procedure turns the window manager's messages into
// window_event records for the main event handler (window_event.h lists the
// kinds), creates the dialogs' windows on request, paints the background
// (a picture cropped to cover the client area, or the background brush)
// and chooses the mouse cursor.
//
// Threads: the window thread runs everything here, except notify_main_window,
// post_main_window_destroy, request_main_window_raise (any thread) and the
// atomics read by other modules.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "client/core/window_event.h"
#include "gfx2d/surface.h"
#include "gui/dialog_record.h"
#include "platform/window/window_host.h"
#include "winsys/window_system.h"

namespace tavrin {

constexpr uint32_t msg_notify_main_window = msg_user + 24;  // posted: wparam the command
constexpr uint64_t main_timer_id = 1;
constexpr int32_t default_main_client_width = 650;
constexpr int32_t default_main_client_height = 450;

// The whole run of the main window; returns when its loop ends.
void run_main_window(window_host& host, main_event_handler handler);

// The main window on an existing window manager, without the start event
// and the loop (run_main_window's set-up; tests drive the loop themselves).
window_handle create_main_window(window_system& system, main_event_handler handler);
// Detaches the dialogs and forgets the window manager.
void end_main_window();

int64_t main_window_procedure(window_system& system, window_handle window, uint32_t message, uint64_t wparam,
                              int64_t lparam);

window_system* main_window_system();
window_handle main_window_handle();
void send_main_window_event(const window_event& event);

void set_main_timer(uint32_t period_ms);
void kill_main_timer();
// Posts command `command` (its low 16 bits reach the handler).
void notify_main_window(uint32_t command);
// Where commands go while no main window exists (tests record them there;
// nothing by default).
using windowless_command_sink = void (*)(uint32_t command);
void set_windowless_command_sink(windowless_command_sink sink);
// Posts the close that destroys the main window.
void post_main_window_destroy();
// Ends the message loop without closing the window (a start that stops).
void end_main_window_loop();
bool main_window_loop_ended();
// Posts the user's close request (event 17 follows).
void post_main_window_close_request();
// The main window shown (first showing).
void show_main_window_cloaked();

// Cursor: mode 0 normal, 1 wait, any other hidden.
void update_cursor();
void set_cursor_mode(int32_t mode);
void set_raw_mouse_cursor(bool raw_mouse_on);
// The dialog-item drag flags (set by the toolkit) and the drop-allowed flag.
void set_dialog_item_drag(bool dragging);
void set_drop_allowed(bool allowed);
void apply_inactive_alpha(dialog_record& dialog);
// Event 13 when the middle button's state differs from the last one.
void middle_button_changed(bool down);
// 'A' + the lowest set bit of a drive unit mask (0 for none).
char drive_letter_from_mask(uint32_t mask);
extern std::atomic<char> usb_drive_letter;

// Background: a picture (covering, cropped equally) or brush 0 black,
// 1 white, 2 none; a one-line notice over it (empty: none).
void set_background_picture(std::optional<surface> picture);
void set_background_brush(int32_t brush);
void set_main_window_notice(std::u16string notice);

// Command 30050 runs the stored call on the window thread.
using deferred_function = void (*)(uint64_t argument1, int32_t argument2);
void set_deferred_call(deferred_function function, uint64_t argument1, int32_t argument2);
void run_deferred_call();

// Sets the minimum outer size of the window (the OS window's minimum follows).
void set_main_window_minimum_size(int32_t width, int32_t height);

}  // namespace tavrin
